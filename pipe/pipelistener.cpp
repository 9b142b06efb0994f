#include "pipelistener.h"
#include "eventlog.h"
#include "listenchannel.h"
#include "pipeflow.h"
#include "systemtext.h"

#include <QDebug>

#include <algorithm>

PipeListener::PipeListener(QObject *parent)
    : QObject(parent)
    , channel(new ListenChannel(this))
    , flow(new PipeFlow(channel, ReadChunkSize, WriteCapacity, this))
    , pipeName(PipeSocket::DefaultPipeName)
{
    connect(channel, &ListenChannel::clientWaiting, this, &PipeListener::takeWaiting);
    connect(flow, &PipeFlow::readyRead, this, &PipeListener::readyRead);
    connect(flow, &PipeFlow::bytesWritten, this, &PipeListener::bytesWritten);
    connect(flow, &PipeFlow::failed, this, [this] { dropClient(channel->errorString()); });
    connect(flow, &PipeFlow::overflowing, this, [this](qint64 capacity) {
        warn(QStringLiteral("the client does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(capacity));
    });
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

void PipeListener::setTakeover(bool enabled)
{
    takeover = enabled;
    channel->setTakeover(enabled);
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
        dropClient(QStringLiteral("the pipe is closed"), true);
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
    emit clientArrived(who);
}

// What the client had not taken goes with it; the next client starts afresh.
void PipeListener::dropClient(const QString &why, bool pipeClosing)
{
    const qint64 dropped = flow->drop();
    tell(dropped > 0 ? QStringLiteral("%1 left (%2); %3 bytes it had not taken were dropped")
                           .arg(clientName, why)
                           .arg(dropped)
                     : QStringLiteral("%1 left (%2)").arg(clientName, why));
    flow->setConnected(false);
    // Closed, the client may still read what reached it; let go alone, on Windows it may not, as
    // its instance is emptied to wait for the next client.
    if (pipeClosing)
        channel->close();
    else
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
    flow->setConnected(state == Connected);
    emit stateChanged(state);
}

qint64 PipeListener::writeRoom() const
{
    return flow->writeRoom();
}

qint64 PipeListener::bytesToWrite() const
{
    return flow->bytesToWrite();
}

qint32 PipeListener::write(QByteArray data)
{
    return flow->write(data);
}

void PipeListener::setReadingPaused(bool paused)
{
    flow->setReadingPaused(paused);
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
