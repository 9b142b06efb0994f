#ifndef PIPECHANNEL_H
#define PIPECHANNEL_H

#include <QObject>
#include <QString>

#include <memory>

// The system's side of the pipe link, one file per platform: reaching the server, moving bytes
// without ever waiting, and saying when the pipe can be read or written again. On Linux the pipe
// is a Unix domain stream socket, the way VM software serves a guest's port there; on Windows it
// is a named pipe opened for overlapped I/O.
class PipeChannel : public QObject
{
    Q_OBJECT

public:
    enum class Attempt { Connected, Busy, Failed };

    explicit PipeChannel(QObject *parent = nullptr);
    ~PipeChannel() override;

    // Where the pipe of that name is, as the system names it: on Linux the socket's path.
    static QString locate(const QString &pipeName);

    // The one account besides our own and root whose pipe, and whose server of it, is taken too;
    // empty for none. Looked up at each connect, so an account made later is found.
    void setAllowedOwner(const QString &userName) { allowedOwner = userName; }

    // One try, which never waits. Busy: the server is there but has no room for a client now.
    Attempt connectTo(const QString &pipeName);
    // Up to maxSize of the bytes that have arrived: 0 when none have, -1 when the pipe is gone.
    qint64 read(char *data, qint64 maxSize);
    // Takes what the pipe has room for now, which may be nothing; -1 when the pipe is gone.
    qint64 write(const char *data, qint64 size);
    // Taken by write() and not yet delivered: on Windows what a pending write still holds.
    qint64 bytesInFlight() const;
    // While watched, readable() comes when read() has bytes or the pipe has ended, and
    // writable() when write() can take more.
    void setReadWatched(bool watched);
    void setWriteWatched(bool watched);
    void close();
    bool isOpen() const;
    // Why the last connect, read or write failed, in words for the user.
    QString errorString() const { return error; }

signals:
    void readable();
    void writable();

private:
    struct Private;

    void setError(const QString &message) { error = message; }

    std::unique_ptr<Private> d;
    QString error;
    QString allowedOwner;
};

#endif // PIPECHANNEL_H
