#ifndef TERMINATION_H
#define TERMINATION_H

#include <QString>

class QCoreApplication;

// Lets the system's requests to end the program (on POSIX SIGINT, SIGTERM and SIGHUP) end it as
// closing the window does: the event loop returns and both sides are closed in order, so that the
// device is released and the server sees the client go. A log whose reader went away ends
// nothing.
void quitOnTerminationRequest(QCoreApplication *app);
// The request that ended the program, in words ("SIGTERM", "Ctrl+C"); empty when none came.
QString terminationRequest();

#endif // TERMINATION_H
