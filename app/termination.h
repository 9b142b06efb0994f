#ifndef TERMINATION_H
#define TERMINATION_H

#include <QString>

#include <functional>

class QCoreApplication;
class QObject;

// Takes the signals that end the program or ask something of it, first thing in main(): a request
// that comes before the event loop runs waits for it, and one to end the program ends it as it
// would have without us, nothing being open yet that needs closing in order.
void catchSignals();

// Lets the system's requests to end the program (on POSIX SIGINT, SIGTERM and SIGHUP) end it as
// closing the window does: the event loop returns and both sides are closed in order, so that the
// device is released and the server sees the client go. A log whose reader went away ends
// nothing.
void quitOnTerminationRequest(QCoreApplication *app);
// The request that ended the program, in words ("SIGTERM", "Ctrl+C"); empty when none came.
QString terminationRequest();

// What a running program is asked for from outside without being ended: on POSIX SIGUSR1 asks
// for the counters and SIGUSR2 for a break on the line; on Windows a service's control codes
// 128 and 129 and the keys c and b in the console program's console ask the same. The handler
// runs in the event loop, after quitOnTerminationRequest();
// a request that came before it was set is answered by it.
enum class Request { Counters, Break };
void onRequest(Request request, QObject *context, const std::function<void()> &handler);

#endif // TERMINATION_H
