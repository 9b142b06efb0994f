#ifndef MONITORFEED_H
#define MONITORFEED_H

#include "traceformat.h"
#include "tracetap.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What the monitor is to show, taken from the bridge as it crosses: each chunk with its time, kept
// until the view takes it at its next repaint. The bridge never waits for the view: at most
// QueueLines trace lines are held, and only the bytes of lines that will be shown are copied;
// the lines beyond are counted, as a notice in their place.
class MonitorFeed : public TraceTap
{
public:
    static constexpr int QueueLines = 500;

    struct Entry
    {
        enum class Kind { Chunk, Event, NotShown };
        Kind kind;
        qint64 time;
        TraceFormat::Direction direction;
        QByteArray bytes;
        QString text;
        // For NotShown: how many lines.
        qint64 lines = 0;
    };

    void chunk(TraceFormat::Direction direction, const QByteArray &bytes) override;
    void event(const QString &text) override;
    // What came since last asked, oldest first.
    std::vector<Entry> take();
    // The lines a chunk of size bytes takes in the trace.
    static qint64 linesOf(qint64 size);

private:
    void notShown(qint64 lines);

    std::vector<Entry> pending;
    qint64 pendingLines = 0;
};

#endif // MONITORFEED_H
