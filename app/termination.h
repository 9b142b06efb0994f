#ifndef TERMINATION_H
#define TERMINATION_H

#include <QString>

#include <functional>

class QCoreApplication;
class QObject;

// Lets the system's requests to end the program (on POSIX SIGINT, SIGTERM and SIGHUP) end it as
// closing the window does: the event loop returns and both sides are closed in order, so that the
// device is released and the server sees the client go. A log whose reader went away ends
// nothing.
void quitOnTerminationRequest(QCoreApplication *app);
// The request that ended the program, in words ("SIGTERM", "Ctrl+C"); empty when none came.
QString terminationRequest();

// What a running program is asked for from outside without being ended: on POSIX SIGUSR1 asks
// for the counters and SIGUSR2 for a break on the line. Windows has no such signals: there the
// handler is never called. The handler runs in the event loop, after quitOnTerminationRequest().
enum class Request { Counters, Break };
void onRequest(Request request, QObject *context, const std::function<void()> &handler);

#endif // TERMINATION_H
