#ifndef BYTECHANNEL_H
#define BYTECHANNEL_H

#include <QObject>
#include <QString>

// One connected stream of the pipe as the system moves its bytes: never waiting, and saying when
// it can be read or written again. The client's link has one, and so has the server's for the
// client it serves.
class ByteChannel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Up to maxSize of the bytes that have arrived: 0 when none have, -1 when the pipe is gone.
    virtual qint64 read(char *data, qint64 maxSize) = 0;
    // Takes what the pipe has room for now, which may be nothing; -1 when the pipe is gone.
    virtual qint64 write(const char *data, qint64 size) = 0;
    // Taken by write() and not yet delivered: on Windows what a pending write still holds.
    virtual qint64 bytesInFlight() const = 0;
    // While watched, readable() comes when read() has bytes or the pipe has ended, and
    // writable() when write() can take more.
    virtual void setReadWatched(bool watched) = 0;
    virtual void setWriteWatched(bool watched) = 0;
    // Why the last read or write failed, in words for the user.
    virtual QString errorString() const = 0;

signals:
    void readable();
    void writable();
};

#endif // BYTECHANNEL_H
