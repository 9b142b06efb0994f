#include "tcppipeserver.h"
#include "tcpservechannel.h"

TcpPipeServer::TcpPipeServer(QObject *parent)
    : TcpPipeServer(nullptr, new TcpServeChannel, parent)
{
}

TcpPipeServer::TcpPipeServer(ServingChannel *serving, TcpServeChannel *tcp, QObject *parent)
    : PipeListener(serving != nullptr ? serving : tcp, parent)
    , tcp(tcp)
{
}

QString TcpPipeServer::location() const
{
    const QString bound = tcp->location();
    return bound.isEmpty() ? pipeName : bound;
}

bool TcpPipeServer::open()
{
    const bool wasClosed = link() == Link::Closed;
    if (!PipeListener::open())
        return false;
    if (wasClosed && !tcp->isLoopback())
        warn(QStringLiteral("serving an address that other machines can reach: anyone who "
                            "reaches it may write to the device; serve 127.0.0.1 or ::1 to keep "
                            "them out"));
    return true;
}
