#include "route.h"
#include "pipeend.h"
#include "pipesocket.h"
#include "serialport.h"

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

void Route::setSerialPort(SerialPort *port)
{
    if (serialPort != nullptr)
        serialPort->disconnect(this);
    serialPort = port;
    if (serialPort != nullptr) {
        connect(serialPort, &SerialPort::readyRead, this, &Route::readcomslot);
        connect(serialPort, &SerialPort::bytesWritten, this, &Route::updatePipeReading);
    }
    updatePipeReading();
}

bool Route::openSerialPort(SerialPort *port)
{
    if (!port->open(QIODevice::ReadWrite))
        return false;
    port->flush();
    setSerialPort(port);
    return true;
}

void Route::readcomslot()
{
    if (serialPort == nullptr || !serialPort->isOpen())
        return;
    // Bytes with nowhere to go are dropped, never queued for a later connection.
    if (pipe->link() != PipeEnd::Link::Connected) {
        droppedFromDevice += serialPort->readAll().size();
        return;
    }
    const qint64 room = pipe->writeRoom();
    if (room <= 0)
        return;
    const QByteArray data = serialPort->read(room);
    if (!data.isEmpty())
        pipe->write(data);
}

void Route::OnPipeReadReady(QByteArray data)
{
    const qint64 written =
        serialPort != nullptr ? serialPort->write(data.constData(), data.size()) : -1;
    if (written < data.size())
        droppedFromPipe += data.size() - qMax<qint64>(0, written);
    updatePipeReading();
}

// A chunk from the pipe always fits into what the device has room for; without that room the
// pipe waits. Room for two is kept: the chunk in hand, and one that the pipe may already have
// read for us (Windows reads ahead), so that all held on the way stays within the device's
// queue. A port that is not open takes nothing and holds nothing back: its bytes are lost.
void Route::updatePipeReading()
{
    const bool full = serialPort != nullptr && serialPort->isOpen() &&
                      serialPort->writeRoom() < 2 * PipeSocket::ReadChunkSize;
    pipe->setReadingPaused(full);
}
