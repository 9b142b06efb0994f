#include "pipelistener.h"
#include "listenchannel.h"
#include "pipeflow.h"
#include "systemtext.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <utility>

PipeListener::PipeListener(QObject *parent)
    : PipeEnd(parent)
    , channel(new ListenChannel(this))
    , acceptPause(new QTimer(this))
{
    attachFlow(channel);
    pipeName = PipeSocket::DefaultPipeName;
    acceptPause->setSingleShot(true);
    acceptPause->setInterval(AcceptPauseMs);
    connect(acceptPause, &QTimer::timeout, this, [this] {
        channel->setAcceptWatched(true);
        takeWaiting();
    });
    connect(channel, &ListenChannel::clientWaiting, this, &PipeListener::takeWaiting);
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

QString PipeListener::addressProblem(const QString &pipeName)
{
    return ListenChannel::addressProblem(pipeName);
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
    if (link() != Link::Closed)
        return true;
    if (!channel->listen(pipeName)) {
        lastError = channel->errorString();
        emit attemptFailed();
        return false;
    }
    lastError.clear();
    setLink(Link::Waiting);
    return true;
}

void PipeListener::close()
{
    acceptPause->stop();
    if (link() == Link::Connected)
        dropClient(QStringLiteral("the pipe is closed"), true);
    channel->close();
    setLink(Link::Closed);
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
            lastError = channel->errorString();
            channel->setAcceptWatched(false);
            acceptPause->start();
            emit acceptFailed();
            return;
        case ListenChannel::Arrival::Untrusted:
            emit clientRefused(who, channel->errorString());
            break;
        case ListenChannel::Arrival::Trusted:
            admit(who);
            break;
        }
    }
}

void PipeListener::admit(const QString &who)
{
    if (link() == Link::Connected && !takeover) {
        channel->refuseNewcomer();
        emit clientRefused(who,
                           QStringLiteral("%1 is served, one client at a time").arg(clientName));
        return;
    }
    if (link() == Link::Connected)
        dropClient(QStringLiteral("taken over by %1").arg(who));
    channel->admitNewcomer();
    clientName = who;
    setLink(Link::Connected);
    emit clientArrived(who);
}

// What the client had not taken goes with it; the next client starts afresh.
void PipeListener::dropClient(const QString &why, bool pipeClosing)
{
    const qint64 dropped = flow->drop();
    flow->setConnected(false);
    // Closed, the client may still read what reached it; let go alone, on Windows it may not, as
    // its instance is emptied to wait for the next client.
    if (pipeClosing)
        channel->close();
    else
        channel->closeClient();
    const QString who = std::exchange(clientName, QString());
    setLink(Link::Waiting);
    emit clientGone(who, why, dropped);
}

void PipeListener::warn(const QString &message) const
{
    qWarning().noquote() << SystemText::printable(
        QStringLiteral("Pipe %1: %2").arg(pipeName, message));
}
