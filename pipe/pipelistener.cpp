#include "pipelistener.h"
#include "listenchannel.h"
#include "pipeflow.h"

#include <QTimer>

#include <algorithm>
#include <utility>

PipeListener::PipeListener(QObject *parent)
    : PipeListener(new ListenChannel, parent)
{
}

PipeListener::PipeListener(ServingChannel *serving, QObject *parent)
    : PipeEnd(parent)
    , channel(serving)
    , acceptPause(new QTimer(this))
{
    channel->setParent(this);
    attachFlow(channel);
    pipeName = DefaultPipeName;
    acceptPause->setSingleShot(true);
    acceptPause->setInterval(AcceptPauseMs);
    connect(acceptPause, &QTimer::timeout, this, [this] {
        channel->setAcceptWatched(true);
        takeWaiting();
    });
    connect(channel, &ServingChannel::clientWaiting, this, &PipeListener::takeWaiting);
    connect(flow, &PipeFlow::failed, this, [this] { dropClient(channel->errorString()); });
    warnOfOverflow(QStringLiteral("the client"));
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

QString PipeListener::groupProblem(const QString &groupName)
{
    return ListenChannel::groupProblem(groupName);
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
    heldName.clear();
    if (link() == Link::Connected)
        dropClient(QStringLiteral("the pipe is closed"), true);
    channel->close();
    setLink(Link::Closed);
}

// Every client that waits is answered at once, so that none hangs in the queue unanswered.
void PipeListener::takeWaiting()
{
    while (heldName.isEmpty()) {
        QString who;
        switch (channel->acceptNext(&who)) {
        case ServingChannel::Arrival::None:
            return;
        case ServingChannel::Arrival::Failed:
            lastError = channel->errorString();
            channel->setAcceptWatched(false);
            acceptPause->start();
            emit acceptFailed();
            return;
        case ServingChannel::Arrival::Untrusted:
            emit peerRefused(who, channel->errorString());
            break;
        case ServingChannel::Arrival::Trusted:
            admit(who);
            break;
        }
    }
}

void PipeListener::admit(const QString &who)
{
    if (link() == Link::Connected)
        readOutLeaver();
    // What it read may have closed the pipe.
    if (link() == Link::Closed)
        return;
    // With reading paused, the newcomer is served once the rest is read and the client let go.
    if (link() == Link::Connected && !takeover && channel->unreadOfLeftClient() >= 0) {
        heldName = who;
        channel->setAcceptWatched(false);
        return;
    }
    if (link() == Link::Connected && !takeover) {
        channel->refuseNewcomer();
        emit peerRefused(who, QStringLiteral("%1 is served, one client at a time").arg(clientName));
        return;
    }
    if (link() == Link::Connected)
        dropClient(QStringLiteral("taken over by %1").arg(who));
    channel->admitNewcomer();
    clientName = who;
    setLink(Link::Connected);
    emit peerArrived(who);
}

// A client may close and connect again at once, as a VM that restarts does: its hang-up and the
// newcomer then come together, and the newcomer would be judged against a client that is gone.
// What it sent is read first, up to its end of stream, which lets it go as any client that
// leaves; while reading is paused, nothing is read and it stays.
void PipeListener::readOutLeaver()
{
    for (qint64 unread = channel->unreadOfLeftClient(); link() == Link::Connected && unread >= 0;) {
        flow->readWaiting();
        const qint64 left = channel->unreadOfLeftClient();
        if (left == unread && link() == Link::Connected)
            return;
        unread = left;
    }
}

void PipeListener::admitHeld()
{
    if (heldName.isEmpty() || link() != Link::Waiting)
        return;
    channel->setAcceptWatched(true);
    admit(std::exchange(heldName, QString()));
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
    emit peerLeft(who, why, dropped);
    admitHeld();
}
