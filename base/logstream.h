#ifndef LOGSTREAM_H
#define LOGSTREAM_H

#include "eventlog.h"
#include "writerthread.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

// One place that the log's lines go, standard error or a file, written by a thread of its own so
// that an event never waits for its reader: a pipe nobody reads, a terminal held by Ctrl+S. A line
// that finds no room is skipped and counted, and the next line that fits says how many were.
class LogStream
{
public:
    static constexpr qint64 QueueLimit = 256 * 1024;
    // How long the last lines are waited for at the end, before the program ends without them.
    static constexpr int FinishMs = 750;

    // The bytes of a line as its reader takes them, its end of line included.
    using Format = std::function<QByteArray(EventLog::Kind, const QString &)>;
    // Writes the bytes whole, for as long as that takes.
    using Output = std::function<void(const QByteArray &)>;

    LogStream(Format format, Output output);

    void write(EventLog::Kind kind, const QString &text);
    // Says how many lines were skipped, if any were, then waits at most FinishMs for the rest to
    // be written: false when the reader did not take them.
    bool finish();

private:
    void pushSkipped(bool always);

    Format format;
    WriterThread<QByteArray> writer;
    std::mutex guard;
    qint64 skipped = 0;
};

#endif // LOGSTREAM_H
