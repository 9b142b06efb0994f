#ifndef UNIXSTREAM_H
#define UNIXSTREAM_H

#include "socketwords.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

// One connected Unix domain stream socket, whichever end made it: bytes moved without ever
// waiting, and word when it can be read or written again. Used by the Linux pipe's client and
// server alike.
class UnixStream : public QObject
{
    Q_OBJECT

public:
    explicit UnixStream(SocketWords::FarEnd farEnd, QObject *parent = nullptr);
    ~UnixStream() override;

    // Takes over a connected, non-blocking socket; watching starts only when asked for.
    void take(int fd);
    // Up to maxSize of the bytes that have arrived: 0 when none have, -1 when the stream is gone.
    qint64 read(char *data, qint64 maxSize);
    // Takes what the socket has room for now, which may be nothing; -1 when the stream is gone.
    qint64 write(const char *data, qint64 size);
    void setReadWatched(bool watched);
    void setWriteWatched(bool watched);
    void close();
    // Once the far end has closed its end: how many bytes it sent are still to be read before
    // the end of stream; -1 while it has not.
    qint64 unreadAfterHangUp() const;
    // What was written and the far end has not read yet, as the kernel charges it to this end (in
    // its own units, which fall only when a whole write has been read); -1 when not open.
    qint64 unreadByPeer() const;
    // Why the last read or write failed, in words for the user.
    QString errorString() const { return error; }

signals:
    void readable();
    void writable();

private:
    SocketWords::FarEnd farEnd;
    int fd = -1;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    QString error;
};

#endif // UNIXSTREAM_H
