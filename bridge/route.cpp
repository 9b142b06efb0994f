#include "route.h"
#include "deviceend.h"
#include "pipeend.h"
#include "tracefile.h"

using Direction = TraceFormat::Direction;

Route::Route(PipeEnd *pipe, QObject *parent)
    : QObject(parent)
{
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
    if (room <= 0)
        return;
    const QByteArray data = device->read(room);
    if (data.isEmpty())
        return;
    pipe->write(data);
    totals.deviceToPipe += data.size();
    if (trace != nullptr)
        trace->chunk(Direction::DeviceToPipe, data);
}

void Route::OnPipeReadReady(QByteArray data)
{
    const bool open = device != nullptr && device->isOpen();
    const qint64 written = open ? qMax<qint64>(0, device->write(data.constData(), data.size())) : 0;
    totals.pipeToDevice += written;
    if (trace != nullptr && written > 0)
        trace->chunk(Direction::PipeToDevice, data.left(written));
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
    if (trace != nullptr)
        trace->event(QStringLiteral("dropped %1 d>p (pipe not connected)").arg(size));
}

void Route::dropFromPipe(qint64 size, const char *why)
{
    droppedFromPipe += size;
    totals.droppedFromPipe += size;
    if (trace != nullptr)
        trace->event(QStringLiteral("dropped %1 p>d (%2)").arg(size).arg(QLatin1String(why)));
}

// A chunk from the pipe always fits into what the device has room for; without that room the
// pipe waits. Room for two is kept: the chunk in hand, and one that the pipe may already have
// read for us (Windows reads ahead), so that all held on the way stays within the device's
// queue. A port that is not open takes nothing and holds nothing back: its bytes are lost.
void Route::updatePipeReading()
{
    const bool full =
        device != nullptr && device->isOpen() && device->writeRoom() < 2 * PipeEnd::ReadChunkSize;
    pipe->setReadingPaused(full);
}
