#include "tcpservechannel.h"
#include "netaddress.h"
#include "tcplistener.h"
#include "tcpsocket.h"
#include "tcpsystem.h"

#include <utility>

TcpServeChannel::TcpServeChannel(const QString &scheme, QObject *parent)
    : ServingChannel(parent)
    , scheme(scheme)
    , listener(new TcpListener(this))
    , client(new TcpSocket(this))
{
    connect(listener, &TcpListener::pending, this, &TcpServeChannel::clientWaiting);
    connect(client, &TcpSocket::readable, this, &TcpServeChannel::readable);
    connect(client, &TcpSocket::writable, this, &TcpServeChannel::writable);
}

TcpServeChannel::~TcpServeChannel()
{
    close();
}

bool TcpServeChannel::listen(const QString &url)
{
    close();
    QString problem;
    const NetAddress address = NetAddress::parse(url, {scheme}, &problem);
    serving = problem.isEmpty() && listener->listen(address.host, address.port);
    error = problem.isEmpty() ? listener->errorString() : problem;
    return serving;
}

void TcpServeChannel::setAcceptWatched(bool watched)
{
    listener->setWatched(watched);
}

ServingChannel::Arrival TcpServeChannel::acceptNext(QString *who)
{
    const qintptr taken = listener->acceptNext(who);
    if (taken == TcpSystem::Invalid) {
        error = listener->errorString();
        return error.isEmpty() ? Arrival::None : Arrival::Failed;
    }
    refuseNewcomer();
    newcomer = taken;
    newcomerName = *who;
    return Arrival::Trusted;
}

void TcpServeChannel::admitNewcomer()
{
    if (newcomer != TcpSystem::Invalid)
        client->adopt(std::exchange(newcomer, TcpSystem::Invalid), newcomerName);
}

void TcpServeChannel::refuseNewcomer()
{
    TcpSystem::close(std::exchange(newcomer, TcpSystem::Invalid));
}

void TcpServeChannel::closeClient()
{
    client->close();
}

qint64 TcpServeChannel::unreadOfLeftClient() const
{
    return client->unreadAfterHangUp();
}

void TcpServeChannel::close()
{
    refuseNewcomer();
    client->close();
    listener->close();
    serving = false;
}

qint64 TcpServeChannel::read(char *data, qint64 maxSize)
{
    const qint64 count = client->read(data, maxSize);
    return count < 0 ? clientFailed() : count;
}

qint64 TcpServeChannel::write(const char *data, qint64 size)
{
    const qint64 count = client->write(data, size);
    return count < 0 ? clientFailed() : count;
}

qint64 TcpServeChannel::clientFailed()
{
    error = client->errorString();
    return -1;
}

void TcpServeChannel::setReadWatched(bool watched)
{
    client->setReadWatched(watched);
}

void TcpServeChannel::setWriteWatched(bool watched)
{
    client->setWriteWatched(watched);
}

QString TcpServeChannel::location() const
{
    return serving ? QStringLiteral("%1://%2").arg(scheme, listener->address()) : QString();
}

bool TcpServeChannel::isLoopback() const
{
    return listener->isLoopback();
}
