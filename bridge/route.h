#ifndef ROUTE_H
#define ROUTE_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "traceformat.h"

#include <utility>

class DeviceEnd;
class PipeEnd;
class TraceFile;
class TraceTap;

// Moves the bytes between the device's end and our end of the pipe, client or server, as they come,
// each way only as fast as the receiving side takes them: a side that takes nothing more is no
// longer read from, so the sender is slowed where it can be, and nothing taken while both sides are
// connected is dropped. Bytes with nowhere to go (the other side not connected) are dropped as they
// come. A trace that is behind holds both sides alike, until it has caught up.
//
// readcomslot() and OnPipeReadReady() keep the names the window has always used.
class Route : public QObject
{
    Q_OBJECT

public:
    // What crossed, and what had nowhere to go, each way since the route was made.
    struct Counts
    {
        qint64 deviceToPipe = 0;
        qint64 pipeToDevice = 0;
        qint64 droppedFromDevice = 0;
        qint64 droppedFromPipe = 0;
    };

    explicit Route(PipeEnd *pipe, QObject *parent = nullptr);

    // The pipe's end in use; the route does not own it.
    void setPipe(PipeEnd *end);
    // The device of the latest connect attempt, or null; the route does not own it.
    void setDevice(DeviceEnd *end);
    // Opens end for reading and writing and, once it is open, joins it to the route.
    bool openDevice(DeviceEnd *end);
    // What had nowhere to go since last asked.
    qint64 takeDroppedFromDevice() { return std::exchange(droppedFromDevice, 0); }
    qint64 takeDroppedFromPipe() { return std::exchange(droppedFromPipe, 0); }
    Counts counts() const { return totals; }
    // Every chunk that crosses, and every one dropped, is told to trace; null for none. The route
    // does not own it.
    void setTrace(TraceFile *file) { trace = file; }
    // Told the same as the trace; null for none. The route does not own it.
    void setTap(TraceTap *observer) { tap = observer; }
    // Bytes from the device wait because the pipe takes nothing more.
    bool isDeviceHeld() const;
    // Bytes from the pipe wait because the device takes nothing more.
    bool isPipeHeld() const;

public slots:
    void readcomslot();
    void OnPipeReadReady(QByteArray data);

private:
    void updatePipeReading();
    // True, and asks again shortly, while the trace is behind.
    bool waitForTrace();
    void traceCaughtUp();
    void dropFromDevice(qint64 size);
    void dropFromPipe(qint64 size, const char *why);
    void traceChunk(TraceFormat::Direction direction, const QByteArray &bytes);
    void traceEvent(const QString &text);

    PipeEnd *pipe = nullptr;
    DeviceEnd *device = nullptr;
    TraceFile *trace = nullptr;
    TraceTap *tap = nullptr;
    qint64 droppedFromDevice = 0;
    qint64 droppedFromPipe = 0;
    Counts totals;
    QTimer traceWait;
};

#endif // ROUTE_H
