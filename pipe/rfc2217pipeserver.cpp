#include "rfc2217pipeserver.h"
#include "rfc2217servechannel.h"

Rfc2217PipeServer::Rfc2217PipeServer(QObject *parent)
    : Rfc2217PipeServer(new Rfc2217ServeChannel, parent)
{
}

Rfc2217PipeServer::Rfc2217PipeServer(Rfc2217ServeChannel *channel, QObject *parent)
    : TcpPipeServer(channel, channel->tcp(), parent)
    , rfc2217(channel)
{
    connect(rfc2217, &Rfc2217ServeChannel::lineAsked, this, &PipeEnd::lineAsked);
}

void Rfc2217PipeServer::answerLine(const LineControl &inForce)
{
    rfc2217->answer(inForce);
}

void Rfc2217PipeServer::tellDeviceLines(const DeviceLines &lines)
{
    rfc2217->tellLines(lines);
}
