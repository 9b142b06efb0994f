#include "pipelistener.h"
#include "eventlog.h"
#include "listenchannel.h"
#include "systemtext.h"

#include <QDebug>

#include <algorithm>

PipeListener::PipeListener(QObject *parent)
    : QObject(parent)
    , channel(new ListenChannel(this))
    , pipeName(PipeSocket::DefaultPipeName)
{
    connect(channel, &ListenChannel::clientWaiting, this, &PipeListener::takeWaiting);
    connect(channel, &ListenChannel::readable, this, &PipeListener::readClient);
    connect(channel, &ListenChannel::writable, this, &PipeListener::sendPending);
}

// The pipe's file must not outlive the program that served it.
PipeListener::~PipeListener()
{
    close();
}

QString PipeListener::location() const
{
    return ListenChannel::locate(pipeName);
}

void PipeListener::setSocketMode(int socketMode)
{
    mode = socketMode;
    channel->setAccess(mode, group);
}

void PipeListener::setSocketGroup(const QString &groupName)
{
    group = groupName;
    channel->setAccess(mode, group);
}

bool PipeListener::open()
{
    if (linkState != Disconnected)
        return true;
    if (!channel->listen(pipeName)) {
        lastError = channel->errorString();
        return false;
    }
    lastError.clear();
    setState(Listening);
    return true;
}

void PipeListener::close()
{
    if (linkState == Connected)
        dropClient(QStringLiteral("the pipe is closed"));
    channel->close();
    setState(Disconnected);
}

// Every client that waits is answered at once, so that none hangs in the queue unanswered.
void PipeListener::takeWaiting()
{
    for (;;) {
        QString who;
        switch (channel->acceptNext(&who)) {
        case ListenChannel::Arrival::None:
            return;
        case ListenChannel::Arrival::Failed:
            return warn(
                QStringLiteral("a client could not be taken: %1").arg(channel->errorString()));
        case ListenChannel::Arrival::Untrusted:
            warn(QStringLiteral("refused %1: %2").arg(who, channel->errorString()));
            emit clientRefused(who);
            break;
        case ListenChannel::Arrival::Trusted:
            admit(who);
            break;
        }
    }
}

void PipeListener::admit(const QString &who)
{
    if (linkState == Connected && !takeover) {
        channel->refuseNewcomer();
        warn(QStringLiteral("refused %1: %2 is served, one client at a time").arg(who, clientName));
        emit clientRefused(who);
        return;
    }
    if (linkState == Connected)
        dropClient(QStringLiteral("taken over by %1").arg(who));
    channel->admitNewcomer();
    clientName = who;
    tell(QStringLiteral("serving %1").arg(who));
    setState(Connected);
    updateWatching();
    emit clientArrived(who);
}

// What the client had not taken goes with it; the next client starts afresh.
void PipeListener::dropClient(const QString &why)
{
    const qint64 dropped = bytesToWrite();
    tell(dropped > 0 ? QStringLiteral("%1 left (%2); %3 bytes it had not taken were dropped")
                           .arg(clientName, why)
                           .arg(dropped)
                     : QStringLiteral("%1 left (%2)").arg(clientName, why));
    pending.clear();
    overflowing = false;
    writeFailed = false;
    channel->closeClient();
    clientName.clear();
    setState(Listening);
    emit clientGone();
}

void PipeListener::setState(LinkState state)
{
    if (linkState == state)
        return;
    linkState = state;
    emit stateChanged(state);
}

qint64 PipeListener::writeRoom() const
{
    return linkState == Connected ? std::max<qint64>(0, WriteCapacity - bytesToWrite()) : 0;
}

qint64 PipeListener::bytesToWrite() const
{
    return pending.size() + channel->bytesInFlight();
}

// Nothing overtakes what is already waiting. A client that has failed takes nothing more; the
// pipe's readiness then tells why, from the event loop rather than from inside the caller's
// write.
qint32 PipeListener::write(QByteArray data)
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
        warn(QStringLiteral("the client does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(WriteCapacity));
    }
    updateWatching();
    return qint32(taken + kept);
}

void PipeListener::sendPending()
{
    if (writeFailed && linkState == Connected)
        return dropClient(channel->errorString());
    if (pending.isEmpty())
        return;
    const qint64 sent = channel->write(pending.constData(), pending.size());
    if (sent < 0 && linkState == Connected)
        return dropClient(channel->errorString());
    if (sent <= 0)
        return;
    pending.remove(0, sent);
    // Once the client has caught up, the next overflow is a new episode.
    if (pending.isEmpty())
        overflowing = false;
    updateWatching();
    emit bytesWritten(sent);
}

void PipeListener::setReadingPaused(bool paused)
{
    readingPaused = paused;
    updateWatching();
}

void PipeListener::updateWatching()
{
    const bool connected = linkState == Connected;
    channel->setReadWatched(connected && !readingPaused);
    channel->setWriteWatched(connected && (!pending.isEmpty() || writeFailed));
}

void PipeListener::readClient()
{
    if (linkState != Connected || readingPaused)
        return;
    QByteArray chunk(ReadChunkSize, Qt::Uninitialized);
    const qint64 count = channel->read(chunk.data(), chunk.size());
    if (count < 0)
        return dropClient(channel->errorString());
    if (count == 0)
        return;
    chunk.truncate(count);
    emit readyRead(chunk);
}

void PipeListener::warn(const QString &message) const
{
    qWarning().noquote() << SystemText::printable(
        QStringLiteral("Pipe %1: %2").arg(pipeName, message));
}

void PipeListener::tell(const QString &message) const
{
    EventLog::write(EventLog::Kind::Change,
                    SystemText::printable(QStringLiteral("Pipe %1: %2").arg(pipeName, message)));
}
