#ifndef EVENTLOG_H
#define EVENTLOG_H

#include <QString>

// The program's log: one line on standard error for each event, in the way of whatever reads it,
// written by a thread of its own, so that a reader that does not read holds up no event.
// Under systemd, whose journal keeps its own time, a line starts with its priority as sd-daemon
// writes it (<3> a failure, <4> a warning, <6> a change of state), so that
// `journalctl -p warning` picks out exactly the failures and warnings; anywhere else it starts
// with the local time to the millisecond.
class LogSink;

namespace EventLog {

enum class Kind { Failure, Warning, Change };

void write(Kind kind, const QString &text);
// The last lines written to standard error before the program ends, waited for a moment at most;
// false when its reader did not take them.
bool finish();
// The line as a terminal shows it: the local time to the millisecond, then the text.
QString stamped(const QString &text);
// What is said before the bridge runs, such as why an option is refused: "tarvik: " and the text,
// on standard error at once and without the time, but with its priority where the journal reads
// it, so that `journalctl -p warning` shows why a service did not start.
void say(Kind kind, const QString &text);
// Each line goes to the sink as well, from now until it is removed.
void addSink(LogSink *sink);
void removeSink(LogSink *sink);
// Qt's warnings, among them those of the serial port and the pipe link, become warning lines of
// the same log; its debug messages stay out of it.
void takeQtMessages();

} // namespace EventLog

#endif // EVENTLOG_H
