#ifndef PIPEFLOW_H
#define PIPEFLOW_H

#include <QByteArray>
#include <QObject>

class ByteChannel;

// The bytes of a connected pipe, the same for the client's link and the server's: what the other
// end does not take at once waits here, up to capacity bytes, oldest first, and nothing is read
// while the receiver is paused, so that the other end is slowed rather than anything dropped.
// A write that fails is acted on from the pipe's readiness, never inside the caller's write.
class PipeFlow : public QObject
{
    Q_OBJECT

public:
    explicit PipeFlow(ByteChannel *channel, qint64 chunkSize, qint64 capacity,
                      QObject *parent = nullptr);

    // Only a connected pipe is read and written.
    void setConnected(bool connected);
    // Takes at most writeRoom() bytes; returns how many it took.
    qint32 write(const QByteArray &data);
    qint64 writeRoom() const;
    qint64 bytesToWrite() const;
    void setReadingPaused(bool paused);
    // Reads what has arrived, if anything, and hands it on.
    void readWaiting();
    // Offers what waits to the other end once more, without waiting, and drops the rest;
    // returns how many bytes were dropped.
    qint64 handOver();
    // Drops what waits; returns how many bytes were dropped.
    qint64 drop();

signals:
    void readyRead(QByteArray data);
    void bytesWritten(qint64 bytes);
    // The pipe is gone; the channel's errorString() says why.
    void failed();
    // More was offered than waits here; said once each time it starts.
    void overflowing(qint64 capacity);
    // Around each write that offers the channel bytes, for whoever watches the other end take
    // them: sending() just before it, wrote() once it took some.
    void sending();
    void wrote(qint64 bytes);

private:
    qint64 send(const char *data, qint64 size);
    void sendPending();
    void updateWatching();

    ByteChannel *channel;
    qint64 chunkSize;
    qint64 capacity;
    QByteArray pending;
    bool connected = false;
    bool readingPaused = false;
    bool overflowed = false;
    bool writeFailed = false;
};

#endif // PIPEFLOW_H
