#ifndef PIPESOCKET_H
#define PIPESOCKET_H

#include "pipeend.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class PipeChannel;
class PipeFlow;
class QTimer;

// Client end of the local pipe that the VM software serves. Driven by the pipe's own readiness:
// nothing here waits, and nothing runs while no byte moves. What the server does not take at once
// waits here, up to WriteCapacity bytes, oldest first; the caller asks writeRoom() before it
// offers more, and reading stops while the receiver is paused, so the server is slowed rather
// than anything dropped. Only while written bytes wait unread at the server is it looked at
// again, once a second or so, to tell a server that reads nothing.
//
// readpipeslot() and PipeSocket_PipeBrokenSign() keep the names the window has always used.
class PipeSocket : public PipeEnd
{
    Q_OBJECT

public:
    // The link of the base, in the names this client has always given it.
    enum LinkState {
        Disconnected = int(Link::Closed),
        Connecting = int(Link::Waiting),
        Connected = int(Link::Connected)
    };

    static constexpr int WaitTimeoutMs = 5000;
    // How often a server with no free instance is asked again while Connecting.
    static constexpr int BusyRetryMs = 50;
    // How often a quiet server is looked at again, to tell the moment it reads.
    static constexpr int QuietCheckMs = 1000;

    explicit PipeSocket(QObject *parent = nullptr);
    ~PipeSocket() override;

    QString location() const override;

    // Besides our own user and root, the pipe and its server may belong to this one account, such
    // as the one a system VM manager runs its guests as; every other is still refused. Empty for
    // none. Taken at the next open(); an account that does not exist makes it fail, naming it.
    void setAllowedOwner(const QString &userName);
    QString allowedOwner() const { return owner; }
    // Why that account cannot be the pipe's owner, such as a name no account has; empty when it
    // can.
    static QString ownerProblem(const QString &userName);

    // True when Connected on return. A server with no free instance leaves the link Connecting,
    // asking again until it has room or WaitTimeoutMs have passed; linkChanged() tells.
    bool open() override;
    void close() override;
    bool isServer() const override { return false; }
    LinkState state() const { return LinkState(int(link())); }

signals:
    // Told together with lost().
    void PipeSocket_PipeBrokenSign();

public slots:
    void readpipeslot();

private:
    void attempt();
    void fail(const QString &reason);
    void pipeBroken();
    void noteUnread();
    void watchUnread();
    void checkQuiet();
    void stopWatchingUnread();

    PipeChannel *channel;
    QTimer *retryTimer;
    QElapsedTimer waiting;
    // Looks again only while written bytes wait unread.
    QTimer *quietTimer;
    QElapsedTimer unreadSince;
    qint64 unreadSeen = 0;
    bool quiet = false;
    QString owner;
};

#endif // PIPESOCKET_H
