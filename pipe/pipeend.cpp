#include "pipeend.h"
#include "pipeflow.h"

const QString PipeEnd::DefaultPipeName = QStringLiteral("\\\\.\\pipe\\com_1");

void PipeEnd::attachFlow(ByteChannel *channel)
{
    flow = new PipeFlow(channel, ReadChunkSize, WriteCapacity, this);
    connect(flow, &PipeFlow::readyRead, this, &PipeEnd::readyRead);
    connect(flow, &PipeFlow::bytesWritten, this, &PipeEnd::bytesWritten);
}

void PipeEnd::setLink(Link link)
{
    if (current == link)
        return;
    current = link;
    flow->setConnected(link == Link::Connected);
    emit linkChanged(link);
}

qint32 PipeEnd::write(QByteArray data)
{
    return flow->write(data);
}

qint64 PipeEnd::writeRoom() const
{
    return flow->writeRoom();
}

qint64 PipeEnd::bytesToWrite() const
{
    return flow->bytesToWrite();
}

void PipeEnd::setReadingPaused(bool paused)
{
    flow->setReadingPaused(paused);
}
