/*
 * Ties a PipeFlow to the link state of a pipe end. Bytes and the flow's signals pass straight
 * through, and setLink() opens or shuts the flow. attachFlow() must run first, since flow is null
 * until then and is used unchecked.
 */
#include "pipeend.h"
#include "pipeflow.h"
#include "systemtext.h"

#include <QDebug>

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
    // The flow is switched before the signal goes out, so a slot on linkChanged() can already
    // write on Connected.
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

void PipeEnd::warn(const QString &message) const
{
    qWarning().noquote() << SystemText::printable(
        QStringLiteral("Pipe %1: %2").arg(pipeName, message));
}

void PipeEnd::warnOfOverflow(const QString &peerKind)
{
    connect(flow, &PipeFlow::overflowing, this, [this, peerKind](qint64 capacity) {
        warn(QStringLiteral("%1 does not keep up; bytes beyond %2 waiting are dropped")
                 .arg(peerKind)
                 .arg(capacity));
    });
}

void PipeEnd::handOverAtClose(const QString &peerKind)
{
    const qint64 dropped = flow->handOver();
    if (dropped > 0)
        warn(QStringLiteral("%1 bytes %2 had not taken were dropped at close")
                 .arg(dropped)
                 .arg(peerKind));
    // handOver() leaves the channel's watches as they were; this turns them off. The link state
    // itself changes only through setLink().
    flow->setConnected(false);
}
