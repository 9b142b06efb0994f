#ifndef EXITSTATUS_H
#define EXITSTATUS_H

// What the program's exit status tells a shell or a service manager, the same on every system.
namespace ExitStatus {

// Ended as asked: the window closed, a signal or a service stop.
constexpr int Done = 0;
// A side failed or went away without --reconnect, or the system refused a service command: a
// service manager may start it again.
constexpr int Failure = 1;
// A bad option or value, said before anything was touched: starting it again changes nothing.
constexpr int Usage = 2;

} // namespace ExitStatus

#endif // EXITSTATUS_H
