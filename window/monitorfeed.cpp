/*
 * Queues what crosses the bridge until the view calls take(). pendingLines counts the trace lines
 * that the chunks and events in pending will fill; notices are left out of it. Whatever queues a
 * chunk or event must raise the count, and take() must reset it together with the queue. Nothing
 * here locks, so the callers have to share one thread.
 */
#include "monitorfeed.h"

#include <utility>

void MonitorFeed::chunk(TraceFormat::Direction direction, const QByteArray &bytes)
{
    const qint64 lines = linesOf(bytes.size());
    // With 498 lines held, a chunk of 5 lines gets room for 2, and the notice counts the other 3.
    const qint64 room = QueueLines - pendingLines;
    if (room <= 0)
        return notShown(lines);
    const qint64 shown = qMin(lines, room);
    pending.push_back({Entry::Kind::Chunk, TraceFormat::now(), direction,
                       bytes.left(shown * TraceFormat::BytesPerLine), QString()});
    pendingLines += shown;
    if (shown < lines)
        notShown(lines - shown);
}

void MonitorFeed::event(const QString &text)
{
    if (pendingLines >= QueueLines)
        return notShown(1);
    pending.push_back(
        {Entry::Kind::Event, TraceFormat::now(), TraceFormat::Direction::DeviceToPipe, {}, text});
    ++pendingLines;
}

// Notices in a row are one: the queue holds no more of them than of the lines it shows.
void MonitorFeed::notShown(qint64 lines)
{
    if (!pending.empty() && pending.back().kind == Entry::Kind::NotShown) {
        pending.back().lines += lines;
        return;
    }
    pending.push_back({Entry::Kind::NotShown,
                       TraceFormat::now(),
                       TraceFormat::Direction::DeviceToPipe,
                       {},
                       QString(),
                       lines});
}

std::vector<MonitorFeed::Entry> MonitorFeed::take()
{
    pendingLines = 0;
    return std::exchange(pending, {});
}

qint64 MonitorFeed::linesOf(qint64 size)
{
    // Rounds up; an empty chunk still takes one line.
    return qMax<qint64>(1, (size + TraceFormat::BytesPerLine - 1) / TraceFormat::BytesPerLine);
}
