#include "tcppipeclient.h"
#include "netaddress.h"
#include "pipeflow.h"
#include "tcpsocket.h"

TcpPipeClient::TcpPipeClient(QObject *parent)
    : PipeEnd(parent)
    , socket(new TcpSocket(this))
{
    attachFlow(socket);
    connect(socket, &TcpSocket::connected, this, &TcpPipeClient::connected);
    connect(socket, &TcpSocket::failed, this, &TcpPipeClient::connectFailed);
    connect(flow, &PipeFlow::failed, this, &TcpPipeClient::broken);
    warnOfOverflow(QStringLiteral("the server"));
}

// Closing here lets the server see the client go as soon as the link goes.
TcpPipeClient::~TcpPipeClient()
{
    close();
}

// A server left out is this machine's.
bool TcpPipeClient::open()
{
    if (link() != Link::Closed)
        return link() == Link::Connected;
    QString problem;
    const NetAddress address = NetAddress::parse(pipeName, {QStringLiteral("tcp")}, &problem);
    if (!problem.isEmpty()) {
        lastError = problem;
        emit attemptFailed();
        return false;
    }
    setLink(Link::Waiting);
    socket->connectTo(address.host.isEmpty() ? QStringLiteral("127.0.0.1") : address.host,
                      address.port);
    return false;
}

void TcpPipeClient::connected()
{
    lastError.clear();
    setLink(Link::Connected);
}

void TcpPipeClient::connectFailed()
{
    lastError = socket->errorString();
    setLink(Link::Closed);
    emit attemptFailed();
}

void TcpPipeClient::broken()
{
    lastError = socket->errorString();
    close();
    emit lost();
}

// The server gets what it takes at once and no more, as from the local pipe's client.
void TcpPipeClient::close()
{
    if (link() == Link::Waiting) {
        socket->close();
        lastError.clear();
        setLink(Link::Closed);
    }
    if (link() != Link::Connected)
        return;
    handOverAtClose(QStringLiteral("the server"));
    socket->close();
    setLink(Link::Closed);
}

QString TcpPipeClient::peer() const
{
    return link() == Link::Connected ? socket->peerName() : QString();
}
