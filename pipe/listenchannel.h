#ifndef LISTENCHANNEL_H
#define LISTENCHANNEL_H

#include "bytechannel.h"

#include <QString>

#include <memory>

// The system's side of serving the pipe, one file per platform: making the pipe where no one
// else can take or widen it, telling when a client waits, who that client is, and moving the
// current client's bytes without ever waiting. Which client is served is the caller's choice.
class ListenChannel : public ByteChannel
{
    Q_OBJECT

public:
    // Trusted: held as the newcomer, to be admitted or refused. Untrusted: already closed.
    enum class Arrival { None, Trusted, Untrusted, Failed };

    explicit ListenChannel(QObject *parent = nullptr);
    ~ListenChannel() override;

    // Who besides us may reach the pipe: the permission bits of the socket, and its group, whose
    // members are let in as well; empty for none. Taken at the next listen().
    void setAccess(int mode, const QString &group);
    // Whether a newcomer may come while a client is served, to be served in its place. Taken at
    // the next listen(): on Windows the pipe then has a second instance, without which a second
    // client finds it busy and is never seen here; on Linux every newcomer is seen anyway.
    void setTakeover(bool enabled) { takeover = enabled; }

    // Where the pipe of that name is served, as the system names it: on Linux the socket's path.
    static QString locate(const QString &pipeName);
    // Why the pipe of that name cannot be served here at all, in words for the user; empty when it
    // can. On Linux its clients connect by the socket's path, which must fit a socket's address.
    static QString addressProblem(const QString &pipeName);
    // Why a group cannot be let in, such as a name no group has; empty when it can, and where the
    // system has no socket group.
    static QString groupProblem(const QString &groupName);

    bool listen(const QString &pipeName);
    // While not watched, no clientWaiting() comes, and clients wait in the system's queue.
    void setAcceptWatched(bool watched);
    // Takes the next waiting client, never waiting for one; who names it for the log.
    Arrival acceptNext(QString *who);
    // The newcomer becomes the current client, in place of any other.
    void admitNewcomer();
    void refuseNewcomer();
    void closeClient();
    // Once the current client has closed its end: how many bytes it sent are still to be read
    // before its end of stream; -1 while it has not, or where the system does not tell.
    qint64 unreadOfLeftClient() const;

    // Of the current client.
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override;
    void setReadWatched(bool watched) override;
    void setWriteWatched(bool watched) override;

    // Stops serving: the clients are closed and the pipe removed.
    void close();
    // Why the last listen, accept, read or write failed, in words for the user.
    QString errorString() const override { return error; }

signals:
    // A client is waiting for acceptNext(); comes from the system, not from a timer.
    void clientWaiting();

private:
    struct Private;

    void setError(const QString &message) { error = message; }
    QString untrustedClient() const;

    std::unique_ptr<Private> d;
    QString error;
    int socketMode = 0600;
    QString socketGroup;
    bool takeover = false;
};

#endif // LISTENCHANNEL_H
