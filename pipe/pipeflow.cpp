/*
 * Moves bytes between a ByteChannel and its user, driven by the channel's readiness. write() tries
 * the channel first and keeps the rest in pending, which sendPending() empties as the channel
 * becomes writable; readWaiting() hands on one chunk per call. Changes of state end in
 * updateWatching(), except in drop(), whose callers disconnect next.
 */
#include "pipeflow.h"
#include "bytechannel.h"

#include <algorithm>

PipeFlow::PipeFlow(ByteChannel *channel, qint64 chunkSize, qint64 capacity, QObject *parent)
    : QObject(parent)
    , channel(channel)
    , chunkSize(chunkSize)
    , capacity(capacity)
{
    connect(channel, &ByteChannel::readable, this, &PipeFlow::readWaiting);
    connect(channel, &ByteChannel::writable, this, &PipeFlow::sendPending);
}

void PipeFlow::setConnected(bool isConnected)
{
    if (connected == isConnected)
        return;
    // Disconnecting keeps pending; only drop() clears it.
    connected = isConnected;
    updateWatching();
}

qint64 PipeFlow::writeRoom() const
{
    // Clamped because bytes the channel takes directly are not held to capacity, yet count here
    // while in flight.
    return connected ? std::max<qint64>(0, capacity - bytesToWrite()) : 0;
}

qint64 PipeFlow::bytesToWrite() const
{
    return pending.size() + channel->bytesInFlight();
}

// Nothing overtakes what is already waiting. A pipe that has failed takes nothing more; its
// readiness then tells why, from the event loop rather than from inside the caller's write.
qint32 PipeFlow::write(const QByteArray &data)
{
    if (!connected || writeFailed)
        return 0;
    qint64 taken = 0;
    if (pending.isEmpty())
        taken = send(data.constData(), data.size());
    writeFailed = taken < 0;
    if (writeFailed) {
        updateWatching();
        return 0;
    }
    const qint64 rest = data.size() - taken;
    // With capacity 49152 and nothing in flight, an offer of 60000 of which the channel takes 8000
    // leaves 52000: 49152 are kept, 2848 dropped and 57152 returned.
    const qint64 kept = std::min(rest, writeRoom());
    pending.append(data.constData() + taken, kept);
    if (kept < rest && !overflowed) {
        overflowed = true;
        emit overflowing(capacity);
    }
    updateWatching();
    return qint32(taken + kept);
}

void PipeFlow::sendPending()
{
    if (writeFailed && connected)
        return emit failed();
    if (pending.isEmpty())
        return;
    const qint64 sent = send(pending.constData(), pending.size());
    // Connection is checked again because a slot on sending() may have ended it.
    if (sent < 0 && connected)
        return emit failed();
    if (sent <= 0)
        return;
    pending.remove(0, sent);
    // Once the other end has caught up, the next overflow is a new episode.
    if (pending.isEmpty())
        overflowed = false;
    // State is settled before the signal, so a slot that writes more sees the freed room.
    updateWatching();
    emit bytesWritten(sent);
}

qint64 PipeFlow::send(const char *data, qint64 size)
{
    if (size > 0)
        emit sending();
    const qint64 count = channel->write(data, size);
    if (count > 0)
        emit wrote(count);
    return count;
}

void PipeFlow::setReadingPaused(bool paused)
{
    readingPaused = paused;
    updateWatching();
}

void PipeFlow::readWaiting()
{
    // Checked here too, as this is also called directly, not just on readiness.
    if (!connected || readingPaused)
        return;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    const qint64 count = channel->read(chunk.data(), chunk.size());
    if (count < 0)
        return emit failed();
    if (count == 0)
        return;
    chunk.truncate(count);
    emit readyRead(chunk);
}

// Straight to the channel: a failure here must not end the pipe a second time.
qint64 PipeFlow::handOver()
{
    // A failed write returns a negative count; taken as zero, it leaves all of pending to be
    // counted as dropped.
    if (!pending.isEmpty())
        pending.remove(0, std::max<qint64>(0, channel->write(pending.constData(), pending.size())));
    return drop();
}

qint64 PipeFlow::drop()
{
    const qint64 dropped = bytesToWrite();
    pending.clear();
    overflowed = false;
    writeFailed = false;
    return dropped;
}

void PipeFlow::updateWatching()
{
    channel->setReadWatched(connected && !readingPaused);
    // After a failed write pending may be empty, so writeFailed alone must keep this watch on for
    // sendPending() to report it.
    channel->setWriteWatched(connected && (!pending.isEmpty() || writeFailed));
}
