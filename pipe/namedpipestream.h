#ifndef NAMEDPIPESTREAM_H
#define NAMEDPIPESTREAM_H

#include <QObject>

#include <memory>

// One connected end of a Windows named pipe, whichever side opened it: bytes moved with
// overlapped I/O without ever waiting, and word from the system's events when the pipe can be
// read or written again. Used by the Windows pipe's client and server alike; PipeWords tells the
// system's codes in words, by which side is at the far end.
class NamedPipeStream : public QObject
{
    Q_OBJECT

public:
    explicit NamedPipeStream(QObject *parent = nullptr);
    ~NamedPipeStream() override;

    // Takes a connected pipe opened for overlapped I/O; watching starts only when asked for.
    void take(Qt::HANDLE pipe);
    // Calls off what the system still does with the buffers, waits for it to end, and hands the
    // pipe back open: the client closes it, the server disconnects it to serve the next one.
    // INVALID_HANDLE_VALUE when none was held.
    Qt::HANDLE release();

    // Up to maxSize of the bytes that have arrived: 0 when none have, -1 when the pipe is gone.
    qint64 read(char *data, qint64 maxSize);
    // Takes what fits into the one write in flight, which may be nothing; -1 when the pipe is
    // gone.
    qint64 write(const char *data, qint64 size);
    // What the pending write still holds.
    qint64 bytesInFlight() const;
    void setReadWatched(bool watched);
    void setWriteWatched(bool watched);
    // The system's code for why the last read or write failed; 0 while none has, or none held.
    unsigned long error() const { return lastError; }

signals:
    void readable();
    void writable();

private:
    struct Private;

    std::unique_ptr<Private> d;
    unsigned long lastError = 0;
};

#endif // NAMEDPIPESTREAM_H
