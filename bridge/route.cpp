#include "route.h"
#include "deviceend.h"
#include "pipeend.h"
#include "tracefile.h"
#include "tracetap.h"

using Direction = TraceFormat::Direction;

namespace {

// How often a trace that is behind is asked whether it caught up, or stalled: a fraction of what
// its queue takes to write, so that it rarely runs dry meanwhile.
constexpr int TraceWaitMs = 5;

} // namespace

Route::Route(PipeEnd *pipe, QObject *parent)
    : QObject(parent)
{
    traceWait.setInterval(TraceWaitMs);
    connect(&traceWait, &QTimer::timeout, this, &Route::traceCaughtUp);
    setPipe(pipe);
}

void Route::setPipe(PipeEnd *end)
{
    if (pipe != nullptr)
        pipe->disconnect(this);
    pipe = end;
    connect(pipe, &PipeEnd::readyRead, this, &Route::OnPipeReadReady);
    // Room at the pipe lets the device be read again.
    connect(pipe, &PipeEnd::bytesWritten, this, &Route::readcomslot);
    connect(pipe, &PipeEnd::linkChanged, this, &Route::readcomslot);
    updatePipeReading();
}

void Route::setDevice(DeviceEnd *end)
{
    if (device != nullptr)
        device->disconnect(this);
    device = end;
    if (device != nullptr) {
        connect(device, &DeviceEnd::readyRead, this, &Route::readcomslot);
        connect(device, &DeviceEnd::bytesWritten, this, &Route::updatePipeReading);
        connect(device, &DeviceEnd::ready, this, &Route::updatePipeReading);
    }
    updatePipeReading();
}

bool Route::openDevice(DeviceEnd *end)
{
    if (!end->open(QIODevice::ReadWrite))
        return false;
    setDevice(end);
    return true;
}

void Route::readcomslot()
{
    if (device == nullptr || !device->isOpen())
        return;
    // Bytes with nowhere to go are dropped, never queued for a later connection.
    if (pipe->link() != PipeEnd::Link::Connected)
        return dropFromDevice(device->readAll().size());
    const qint64 room = pipe->writeRoom();
    if (room <= 0 || waitForTrace())
        return;
    const QByteArray data = device->read(room);
    if (data.isEmpty())
        return;
    pipe->write(data);
    totals.deviceToPipe += data.size();
    traceChunk(Direction::DeviceToPipe, data);
}

void Route::OnPipeReadReady(QByteArray data)
{
    const bool open = device != nullptr && device->isOpen();
    const qint64 written = open ? qMax<qint64>(0, device->write(data.constData(), data.size())) : 0;
    totals.pipeToDevice += written;
    if (written > 0)
        traceChunk(Direction::PipeToDevice, data.left(written));
    if (written < data.size())
        dropFromPipe(data.size() - written, open ? "device full" : "device not open");
    updatePipeReading();
}

void Route::dropFromDevice(qint64 size)
{
    if (size <= 0)
        return;
    droppedFromDevice += size;
    totals.droppedFromDevice += size;
    traceEvent(QStringLiteral("dropped %1 d>p (pipe not connected)").arg(size));
}

void Route::dropFromPipe(qint64 size, const char *why)
{
    droppedFromPipe += size;
    totals.droppedFromPipe += size;
    traceEvent(QStringLiteral("dropped %1 p>d (%2)").arg(size).arg(QLatin1String(why)));
}

// A chunk from the pipe always fits into what the device has room for; without that room the
// pipe waits. Room for two is kept: the chunk in hand, and one that the pipe may already have
// read for us (Windows reads ahead), so that all held on the way stays within the device's
// queue. A port that is not open takes nothing and holds nothing back: its bytes are lost.
void Route::updatePipeReading()
{
    pipe->setReadingPaused(isPipeHeld() || waitForTrace());
}

// The trace tells no one when it has room, from its own thread; it is asked instead, only while
// it is behind.
bool Route::waitForTrace()
{
    const bool behind = trace != nullptr && trace->isBehind();
    if (behind && !traceWait.isActive())
        traceWait.start();
    return behind;
}

void Route::traceCaughtUp()
{
    if (trace != nullptr && trace->isBehind())
        return;
    traceWait.stop();
    updatePipeReading();
    readcomslot();
}

bool Route::isDeviceHeld() const
{
    return device != nullptr && device->isOpen() && pipe->link() == PipeEnd::Link::Connected &&
           pipe->writeRoom() <= 0;
}

bool Route::isPipeHeld() const
{
    return device != nullptr && device->isOpen() &&
           device->writeRoom() < 2 * PipeEnd::ReadChunkSize;
}

void Route::traceChunk(Direction direction, const QByteArray &bytes)
{
    if (trace != nullptr)
        trace->chunk(direction, bytes);
    if (tap != nullptr)
        tap->chunk(direction, bytes);
}

void Route::traceEvent(const QString &text)
{
    if (trace != nullptr)
        trace->event(text);
    if (tap != nullptr)
        tap->event(text);
}
