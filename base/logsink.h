#ifndef LOGSINK_H
#define LOGSINK_H

#include "eventlog.h"

#include <QString>

// Somewhere else that each line of the log goes, besides standard error, for as long as the sink
// lives: a file named with --log, the Windows event log of a service. Called on whichever thread
// writes the line.
class LogSink
{
public:
    LogSink() = default;
    virtual ~LogSink() = default;
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // The line's text, one line already; each sink adds what its reader needs, such as the time.
    virtual void write(EventLog::Kind kind, const QString &text) = 0;
};

#endif // LOGSINK_H
