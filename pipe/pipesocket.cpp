#include "pipesocket.h"
#include "pipechannel.h"
#include "systemtext.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

const QString PipeSocket::DefaultPipeName = QStringLiteral("\\\\.\\pipe\\com_1");

PipeSocket::PipeSocket(QObject *parent)
    : QObject(parent)
    , channel(new PipeChannel(this))
    , retryTimer(new QTimer(this))
    , pipeName(DefaultPipeName)
{
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(RetryIntervalMs);
    connect(retryTimer, &QTimer::timeout, this, &PipeSocket::attempt);
    connect(channel, &PipeChannel::readable, this, &PipeSocket::readpipeslot);
    connect(channel, &PipeChannel::writable, this, &PipeSocket::sendPending);
}

// Closing here lets the server see the client go as soon as the link goes, not when the
// process ends.
PipeSocket::~PipeSocket()
{
    close();
}

void PipeSocket::setAllowedOwner(const QString &userName)
{
    owner = userName;
    channel->setAllowedOwner(userName);
}

bool PipeSocket::open()
{
    if (linkState == Connected || linkState == Connecting)
        return linkState == Connected;
    setState(Connecting);
    waiting.start();
    attempt();
    return linkState == Connected;
}

QString PipeSocket::location() const
{
    return PipeChannel::locate(pipeName);
}

void PipeSocket::attempt()
{
    switch (channel->connectTo(pipeName)) {
    case PipeChannel::Attempt::Connected:
        lastError.clear();
        setState(Connected);
        updateWatching();
        return;
    case PipeChannel::Attempt::Busy:
        if (waiting.hasExpired(WaitTimeoutMs))
            return fail(QStringLiteral("no free instance within %1 s").arg(WaitTimeoutMs / 1000));
        retryTimer->start();
        return;
    case PipeChannel::Attempt::Failed:
        return fail(channel->errorString());
    }
}

// Told by whoever opened the link, once, with what it does next.
void PipeSocket::fail(const QString &reason)
{
    lastError = reason;
    setState(Disconnected);
    emit attemptFailed();
}

void PipeSocket::setState(LinkState state)
{
    if (linkState == state)
        return;
    linkState = state;
    emit stateChanged(state);
}

// The server gets what it takes at once and no more: a server that stopped reading would
// otherwise hold the click, and the window with it.
void PipeSocket::close()
{
    retryTimer->stop();
    // Given up by the user: nothing failed.
    if (linkState == Connecting) {
        lastError.clear();
        setState(Disconnected);
    }
    if (linkState != Connected)
        return;
    // Straight to the channel: a failure here must not break the pipe a second time.
    if (!pending.isEmpty())
        pending.remove(0, std::max<qint64>(0, channel->write(pending.constData(), pending.size())));
    const qint64 dropped = bytesToWrite();
    if (dropped > 0)
        warn(
            QStringLiteral("%1 bytes the server had not taken were dropped at close").arg(dropped));
    pending.clear();
    overflowing = false;
    writeFailed = false;
    channel->close();
    setState(Disconnected);
}

qint64 PipeSocket::writeRoom() const
{
    return linkState == Connected ? std::max<qint64>(0, WriteCapacity - bytesToWrite()) : 0;
}

qint64 PipeSocket::bytesToWrite() const
{
    return pending.size() + channel->bytesInFlight();
}

// Nothing overtakes what is already waiting. A pipe that has failed takes nothing more; the
// pipe's readiness then tells the link why, from the event loop rather than from inside the
// caller's write.
qint32 PipeSocket::write(QByteArray data)
{
    if (linkState != Connected || writeFailed)
        return 0;
    qint64 taken = 0;
    if (pending.isEmpty())
        taken = channel->write(data.constData(), data.size());
    writeFailed = taken < 0;
    if (writeFailed) {
        updateWatching();
        return 0;
    }
    const qint64 rest = data.size() - taken;
    const qint64 kept = std::min(rest, writeRoom());
    pending.append(data.constData() + taken, kept);
    if (kept < rest && !overflowing) {
        overflowing = true;
        warn(QStringLiteral("the server does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(WriteCapacity));
    }
    updateWatching();
    return qint32(taken + kept);
}

void PipeSocket::sendPending()
{
    if (writeFailed && linkState == Connected)
        return pipeBroken();
    if (pending.isEmpty())
        return;
    const qint64 sent = channel->write(pending.constData(), pending.size());
    if (sent < 0 && linkState == Connected)
        return pipeBroken();
    if (sent <= 0)
        return;
    pending.remove(0, sent);
    // Once the server has caught up, the next overflow is a new episode.
    if (pending.isEmpty())
        overflowing = false;
    updateWatching();
    emit bytesWritten(sent);
}

void PipeSocket::setReadingPaused(bool paused)
{
    readingPaused = paused;
    updateWatching();
}

void PipeSocket::updateWatching()
{
    const bool connected = linkState == Connected;
    channel->setReadWatched(connected && !readingPaused);
    channel->setWriteWatched(connected && (!pending.isEmpty() || writeFailed));
}

void PipeSocket::readpipeslot()
{
    if (linkState != Connected || readingPaused)
        return;
    QByteArray chunk(ReadChunkSize, Qt::Uninitialized);
    const qint64 count = channel->read(chunk.data(), chunk.size());
    if (count < 0)
        return pipeBroken();
    if (count == 0)
        return;
    chunk.truncate(count);
    emit readyRead(chunk);
}

void PipeSocket::pipeBroken()
{
    lastError = channel->errorString();
    close();
    emit PipeSocket_PipeBrokenSign();
}

void PipeSocket::warn(const QString &message) const
{
    qWarning().noquote() << SystemText::printable(
        QStringLiteral("Pipe %1: %2").arg(pipeName, message));
}
