#ifndef LISTENCHANNEL_H
#define LISTENCHANNEL_H

#include "servingchannel.h"

#include <QString>

#include <memory>

// The system's side of serving the local pipe, one file per platform: making the pipe where no
// one else can take or widen it, and telling who each client is.
class ListenChannel : public ServingChannel
{
    Q_OBJECT

public:
    explicit ListenChannel(QObject *parent = nullptr);
    ~ListenChannel() override;

    // Who besides us may reach the pipe: the permission bits of the socket, and its group, whose
    // members are let in as well; empty for none. Taken at the next listen().
    // Takeover is taken at the next listen() too: on Windows the pipe then has a second
    // instance, without which a second client finds it busy and is never seen here; on Linux
    // every newcomer is seen anyway.
    void setAccess(int mode, const QString &group) override;

    // Where the pipe of that name is served, as the system names it: on Linux the socket's path.
    static QString locate(const QString &pipeName);
    // Why the pipe of that name cannot be served here at all, in words for the user; empty when it
    // can. On Linux its clients connect by the socket's path, which must fit a socket's address.
    static QString addressProblem(const QString &pipeName);
    // Why a group cannot be let in, such as a name no group has; empty when it can, and where the
    // system has no socket group.
    static QString groupProblem(const QString &groupName);

    bool listen(const QString &pipeName) override;
    void setAcceptWatched(bool watched) override;
    Arrival acceptNext(QString *who) override;
    void admitNewcomer() override;
    void refuseNewcomer() override;
    void closeClient() override;
    qint64 unreadOfLeftClient() const override;

    // Of the current client.
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override;
    void setReadWatched(bool watched) override;
    void setWriteWatched(bool watched) override;

    // Stops serving: the clients are closed and the pipe removed.
    void close() override;
    // Why the last listen, accept, read or write failed, in words for the user.
    QString errorString() const override { return error; }

private:
    struct Private;

    void setError(const QString &message) { error = message; }
    QString untrustedClient() const;

    std::unique_ptr<Private> d;
    QString error;
    int socketMode = 0600;
    QString socketGroup;
};

#endif // LISTENCHANNEL_H
