#include "pipesocket.h"
#include "pipechannel.h"
#include "pipeflow.h"

#include <QTimer>

#include <algorithm>
#include <utility>

PipeSocket::PipeSocket(QObject *parent)
    : PipeEnd(parent)
    , channel(new PipeChannel(this))
    , retryTimer(new QTimer(this))
    , quietTimer(new QTimer(this))
{
    attachFlow(channel);
    pipeName = DefaultPipeName;
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(BusyRetryMs);
    connect(retryTimer, &QTimer::timeout, this, &PipeSocket::attempt);
    connect(flow, &PipeFlow::failed, this, &PipeSocket::pipeBroken);
    quietTimer->setSingleShot(true);
    connect(quietTimer, &QTimer::timeout, this, &PipeSocket::checkQuiet);
    connect(flow, &PipeFlow::sending, this, &PipeSocket::noteUnread);
    connect(flow, &PipeFlow::wrote, this, &PipeSocket::watchUnread);
    warnOfOverflow(QStringLiteral("the server"));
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
    if (link() != Link::Closed)
        return link() == Link::Connected;
    setLink(Link::Waiting);
    waiting.start();
    attempt();
    return link() == Link::Connected;
}

QString PipeSocket::location() const
{
    return PipeChannel::locate(pipeName);
}

QString PipeSocket::ownerProblem(const QString &userName)
{
    return PipeChannel::ownerProblem(userName);
}

void PipeSocket::attempt()
{
    switch (channel->connectTo(pipeName)) {
    case PipeChannel::Attempt::Connected:
        lastError.clear();
        setLink(Link::Connected);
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
    setLink(Link::Closed);
    emit attemptFailed();
}

// The server gets what it takes at once and no more: a server that stopped reading would
// otherwise hold the click, and the window with it.
void PipeSocket::close()
{
    retryTimer->stop();
    // Given up by the user: nothing failed.
    if (link() == Link::Waiting) {
        lastError.clear();
        setLink(Link::Closed);
    }
    if (link() != Link::Connected)
        return;
    handOverAtClose(QStringLiteral("the server"));
    stopWatchingUnread();
    channel->close();
    setLink(Link::Closed);
}

void PipeSocket::readpipeslot()
{
    flow->readWaiting();
}

void PipeSocket::pipeBroken()
{
    lastError = channel->errorString();
    close();
    emit lost();
    emit PipeSocket_PipeBrokenSign();
}

// What waits unread only grows while the server reads nothing: any fall is a read. Looked at
// before each write too, so that bytes written meanwhile do not hide one.
void PipeSocket::noteUnread()
{
    const qint64 unread = channel->unreadByServer();
    if (unread < 0)
        return;
    if (unread < unreadSeen) {
        unreadSince.start();
        if (std::exchange(quiet, false))
            emit peerQuiet(false);
    }
    unreadSeen = unread;
}

// A server that reads at once leaves nothing unread, and nothing to look at again.
void PipeSocket::watchUnread()
{
    noteUnread();
    if (unreadSeen <= 0 || quietTimer->isActive())
        return;
    unreadSince.start();
    quietTimer->start(QuietMs);
}

// A quiet server is looked at until it reads again, so that the moment it does is told.
void PipeSocket::checkQuiet()
{
    noteUnread();
    if (unreadSeen <= 0)
        return;
    const qint64 left = QuietMs - unreadSince.elapsed();
    if (left <= 0 && !std::exchange(quiet, true))
        emit peerQuiet(true);
    quietTimer->start(quiet ? QuietCheckMs : int(left));
}

// A link that ends has nothing more to tell of its server.
void PipeSocket::stopWatchingUnread()
{
    quietTimer->stop();
    unreadSeen = 0;
    quiet = false;
}
