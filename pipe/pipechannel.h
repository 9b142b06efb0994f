#ifndef PIPECHANNEL_H
#define PIPECHANNEL_H

#include "bytechannel.h"

#include <QString>

#include <memory>

// The system's side of the pipe link, one file per platform: reaching the server, moving bytes
// without ever waiting, and saying when the pipe can be read or written again. On Linux the pipe
// is a Unix domain stream socket, the way VM software serves a guest's port there; on Windows it
// is a named pipe opened for overlapped I/O.
class PipeChannel : public ByteChannel
{
    Q_OBJECT

public:
    enum class Attempt { Connected, Busy, Failed };

    explicit PipeChannel(QObject *parent = nullptr);
    ~PipeChannel() override;

    // Where the pipe of that name is, as the system names it: on Linux the socket's path.
    static QString locate(const QString &pipeName);
    // Why an account cannot be the pipe's owner, such as a name no account has; empty when it
    // can, and where the system does not ask for one.
    static QString ownerProblem(const QString &userName);

    // The one account besides our own and root whose pipe, and whose server of it, is taken too;
    // empty for none. Looked up at each connect, so an account made later is found.
    void setAllowedOwner(const QString &userName) { allowedOwner = userName; }

    // One try, which never waits. Busy: the server is there but has no room for a client now.
    Attempt connectTo(const QString &pipeName);
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override;
    // What was written and the server has not read yet, in the system's own measure: on Linux
    // the memory the unread writes hold, more than their bytes, and freed only as a whole write
    // is read. It falls only when the server reads. -1 where the system cannot tell.
    qint64 unreadByServer() const;
    void setReadWatched(bool watched) override;
    void setWriteWatched(bool watched) override;
    void close();
    // Why the last connect, read or write failed, in words for the user.
    QString errorString() const override { return error; }

private:
    struct Private;

    void setError(const QString &message) { error = message; }

    std::unique_ptr<Private> d;
    QString error;
    QString allowedOwner;
};

#endif // PIPECHANNEL_H
