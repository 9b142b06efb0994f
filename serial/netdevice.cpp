/*
 * Moves bytes between callers of the QIODevice interface and a TcpSocket that is driven by its
 * signals. Outgoing bytes wait in two queues, control and waiting, until pump() moves them into
 * wire and hands that to the socket; incoming bytes pass through the subclass's receive() into
 * incoming, from which readData() serves them. open() starts the connection, connected() calls the
 * subclass's begin(), and the subclass must call becomeReady() before callers can read or write.
 * close() and fail() both drop the socket, and the other methods take a null socket to mean that
 * the connection is gone.
 */
#include "netdevice.h"

#include "systemtext.h"
#include "tcpsocket.h"

#include <QDebug>

namespace {

// What one pass gives the socket: a chunk cut from the queue goes whole before anything else.
constexpr qint64 ChunkSize = 16 * 1024;

LineSettings withoutProblems(LineSettings line)
{
    // open() works the problems out again from settings and tells them, so the kept copies carry
    // just the values.
    line.problems.clear();
    return line;
}

} // namespace

NetDevice::NetDevice(const NetAddress &address, const PortSettings &settings, QObject *parent)
    : DeviceEnd(parent)
    , address(address)
    , settings(settings)
    , chosen(withoutProblems(LineSettings::from(settings)))
    , running(chosen)
{
}

NetDevice::~NetDevice()
{
    // In a destructor this reaches NetDevice's own close(), not a subclass's override, whose
    // members are already destroyed.
    close();
}

bool NetDevice::open(OpenMode mode)
{
    if (isOpen())
        return false;
    for (const QString &problem : LineSettings::from(settings).problems)
        warn(problem);
    // A former connection may have left the server's answers in running.
    running = chosen;
    readyNow = false;
    held = roomless = overflowing = false;
    incoming.clear();
    control.clear();
    waiting.clear();
    wire.clear();
    reason.clear();
    socket = new TcpSocket(this);
    connect(socket, &TcpSocket::connected, this, &NetDevice::connected);
    connect(socket, &TcpSocket::failed, this, &NetDevice::failed);
    connect(socket, &TcpSocket::readable, this, &NetDevice::readable);
    connect(socket, &TcpSocket::writable, this, &NetDevice::writable);
    const QString host = address.host.isEmpty() ? QStringLiteral("127.0.0.1") : address.host;
    socket->connectTo(host, address.port);
    return QIODevice::open(mode | Unbuffered);
}

// What the server has not taken yet is dropped: waiting for it would hold the window on a
// server that takes nothing.
void NetDevice::close()
{
    // Counted while the socket still exists, because isConnected() needs it.
    const qint64 left = waiting.size() + wire.size();
    if (isConnected() && left > 0)
        warn(QStringLiteral("%1 bytes the device had not taken were dropped at close").arg(left));
    if (socket != nullptr) {
        // Disconnected first, so that nothing the socket emits while closing comes back into these
        // slots.
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
        socket = nullptr;
    }
    readyNow = false;
    QIODevice::close();
}

bool NetDevice::isConnected() const
{
    return socket != nullptr && socket->isConnected();
}

void NetDevice::connected()
{
    socket->setReadWatched(true);
    begin();
}

void NetDevice::failed()
{
    fail(socket->errorString());
}

// Before the device was ready the open failed; after, the device went away.
void NetDevice::fail(const QString &why)
{
    const bool wasReady = readyNow;
    if (socket != nullptr) {
        // This may run inside a signal of the same socket, hence deleteLater() and not delete.
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
        socket = nullptr;
    }
    waiting.clear();
    wire.clear();
    control.clear();
    reason = why;
    readyNow = false;
    // Told from the event loop: the failure may come from inside a write of whoever is told.
    if (wasReady) {
        warn(QStringLiteral("the connection was lost: %1").arg(why));
        QMetaObject::invokeMethod(this, &NetDevice::deviceLost, Qt::QueuedConnection);
        return;
    }
    // A device that was never ready is closed at once, while one that was lost stays open until
    // its owner closes it.
    QIODevice::close();
    QMetaObject::invokeMethod(this, &NetDevice::openFailed, Qt::QueuedConnection);
}

void NetDevice::becomeReady()
{
    if (readyNow || !isConnected())
        return;
    // Set before ready() is emitted, so that a slot can already write. Bytes that came during the
    // negotiation have waited in incoming without a readyRead(), which follows now.
    readyNow = true;
    emit ready();
    if (!incoming.isEmpty())
        emit readyRead();
}

qint64 NetDevice::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + (readyNow ? incoming.size() : 0);
}

qint64 NetDevice::bytesToWrite() const
{
    // Counts encoded bytes, and whatever wire carries; what still waits in control is left out.
    return waiting.size() + wire.size();
}

// An end whose connection is gone takes everything and drops it, as the local port does.
qint64 NetDevice::writeRoom() const
{
    if (!isOpen() || socket == nullptr)
        return WriteCapacity;
    // A hold without roomless still gives room, so bytes queue up behind it.
    if (!readyNow || roomless)
        return 0;
    // encode() may lengthen what was accepted and so pass the capacity: with 65,000 bytes waiting
    // 536 more are accepted, and if they become 600 the total is 65,600 and the room is 0, not
    // -64.
    return qMax<qint64>(0, WriteCapacity - bytesToWrite());
}

void NetDevice::readable()
{
    const qint64 room = ReadBufferSize - incoming.size();
    if (room <= 0) {
        // readData() turns the watch on again once it has taken bytes out of incoming.
        socket->setReadWatched(false);
        return;
    }
    QByteArray bytes(room, Qt::Uninitialized);
    const qint64 count = socket->read(bytes.data(), room);
    if (count < 0)
        return fail(socket->errorString());
    if (count == 0)
        return;
    bytes.truncate(count);
    // What arrived may be all protocol, so readyRead() depends on whether receive() added device
    // bytes.
    const qsizetype before = incoming.size();
    receive(bytes, &incoming);
    if (readyNow && incoming.size() > before)
        emit readyRead();
}

qint64 NetDevice::readData(char *data, qint64 maxSize)
{
    if (!readyNow)
        return 0;
    const qint64 size = qMin<qint64>(maxSize, incoming.size());
    memcpy(data, incoming.constData(), size_t(size));
    incoming.remove(0, size);
    if (isConnected())
        socket->setReadWatched(true);
    return size;
}

qint64 NetDevice::writeData(const char *data, qint64 size)
{
    if (socket == nullptr)
        return -1;
    if (!readyNow)
        return 0;
    const qint64 accepted = acceptedSize(size);
    if (accepted <= 0)
        return 0;
    waiting.append(encode(data, accepted));
    pump();
    // The caller's own bytes are counted here, not what encode() made of them.
    return accepted;
}

qint64 NetDevice::acceptedSize(qint64 size)
{
    // One warning covers a whole overflow: the next can come only after the queue has emptied
    // completely. A server that asked for the hold causes none.
    if (bytesToWrite() == 0)
        overflowing = false;
    const qint64 accepted = qMin(size, writeRoom());
    if (accepted < size && !roomless && !overflowing) {
        overflowing = true;
        warn(QStringLiteral("the device does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(WriteCapacity));
    }
    return accepted;
}

void NetDevice::sendControl(const QByteArray &bytes)
{
    control.append(bytes);
    pump();
}

void NetDevice::setHeld(bool hold, bool withoutRoom)
{
    held = hold;
    roomless = hold && withoutRoom;
    if (held)
        return;
    pump();
    // Whoever stopped giving bytes for want of room hears that there is room again.
    emit bytesWritten(0);
}

void NetDevice::writable()
{
    const qint64 before = bytesToWrite();
    pump();
    if (bytesToWrite() < before)
        emit bytesWritten(before - bytesToWrite());
}

void NetDevice::pump()
{
    while (isConnected()) {
        // A new chunk is chosen only once wire is empty, and control goes first. Of 40,000 waiting
        // bytes, chunks of 16,384, 16,384 and 7,232 go out, and control queued meanwhile slips in
        // between two of them.
        if (wire.isEmpty()) {
            if (!control.isEmpty()) {
                wire.swap(control);
            } else if (!held && !waiting.isEmpty()) {
                wire = waiting.left(ChunkSize);
                waiting.remove(0, wire.size());
            } else {
                socket->setWriteWatched(false);
                return;
            }
        }
        const qint64 written = socket->write(wire.constData(), wire.size());
        if (written < 0)
            return fail(socket->errorString());
        wire.remove(0, written);
        // The socket took a part or nothing; writable() continues with the rest.
        if (!wire.isEmpty()) {
            socket->setWriteWatched(true);
            return;
        }
    }
}

void NetDevice::warn(const QString &message) const
{
    qWarning().noquote() << SystemText::printable(
        QStringLiteral("Serial port %1: %2").arg(address.toString(), message));
}
