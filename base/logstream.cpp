/*
 * Formats each line on the thread that logs it and queues the bytes for the writer, which joins a
 * batch into one output call; refused lines are counted, and a notice goes ahead of a later line.
 */
#include "logstream.h"

#include <utility>
#include <vector>

namespace {

// What a queued line costs beside its bytes: the array's header and its place in the queue.
constexpr qint64 LineOverhead = 64;
constexpr qint64 BatchCost = 16 * 1024;

} // namespace

LogStream::LogStream(Format format, Output output)
    : format(std::move(format))
    , writer(QueueLimit, BatchCost, [output = std::move(output)](std::vector<QByteArray> &lines) {
        QByteArray text;
        for (const QByteArray &line : lines)
            text += line;
        output(text);
    })
{
}

void LogStream::write(EventLog::Kind kind, const QString &text)
{
    const std::lock_guard<std::mutex> lock(guard);
    if (skipped > 0)
        pushSkipped(false);
    const QByteArray line = format(kind, text);
    if (!writer.push(line, line.size() + LineOverhead))
        ++skipped;
}

bool LogStream::finish()
{
    {
        // Released before the wait below, so that a thread logging meanwhile is not held up for as
        // long as FinishMs.
        const std::lock_guard<std::mutex> lock(guard);
        if (skipped > 0)
            pushSkipped(true);
    }
    return writer.finish(FinishMs);
}

void LogStream::pushSkipped(bool always)
{
    const QByteArray notice =
        format(EventLog::Kind::Warning,
               QStringLiteral("%1 log lines could not be written: their reader did not take them")
                   .arg(skipped));
    // A refused notice leaves the count standing, so the next one covers these lines too.
    if (writer.push(notice, notice.size() + LineOverhead, always))
        skipped = 0;
}
