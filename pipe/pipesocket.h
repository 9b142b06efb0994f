#ifndef PIPESOCKET_H
#define PIPESOCKET_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class PipeChannel;
class PipeFlow;
class QTimer;

// Client end of the local pipe that the VM software serves. Driven by the pipe's own readiness:
// nothing here waits, and nothing runs while no byte moves. What the server does not take at once
// waits here, up to WriteCapacity bytes, oldest first; the caller asks writeRoom() before it
// offers more, and reading stops while the receiver is paused, so the server is slowed rather
// than anything dropped.
//
// readpipeslot() and PipeSocket_PipeBrokenSign() keep the names the window has always used.
class PipeSocket : public QObject
{
    Q_OBJECT

public:
    enum LinkState { Disconnected = 0, Connecting = 1, Connected = 2 };

    static constexpr qint64 ReadChunkSize = 16 * 1024;
    static constexpr int WaitTimeoutMs = 5000;
    // How often a server with no free instance is asked again while Connecting.
    static constexpr int RetryIntervalMs = 50;
    // With the serial side's read buffer, 64 KiB in all on the way from the device to the pipe.
    static constexpr qsizetype WriteCapacity = 48 * 1024;
    static const QString DefaultPipeName;

    explicit PipeSocket(QObject *parent = nullptr);
    ~PipeSocket() override;

    void setPipeName(const QString &name) { pipeName = name; }
    QString name() const { return pipeName; }
    // Where the pipe is, as the system names it: on Linux the socket's path.
    QString location() const;

    // Besides our own user and root, the pipe and its server may belong to this one account, such
    // as the one a system VM manager runs its guests as; every other is still refused. Empty for
    // none. Taken at the next open(); an account that does not exist makes it fail, naming it.
    void setAllowedOwner(const QString &userName);
    QString allowedOwner() const { return owner; }

    // True when Connected on return. A server with no free instance leaves the link Connecting,
    // asking again until it has room or WaitTimeoutMs have passed; stateChanged() tells.
    bool open();
    void close();
    // Takes at most writeRoom() bytes; returns how many it took.
    qint32 write(QByteArray data);
    qint64 writeRoom() const;
    qint64 bytesToWrite() const;
    LinkState state() const { return linkState; }
    // While paused nothing is read, so the server's own buffer fills and it is slowed.
    void setReadingPaused(bool paused);
    // Why the last attempt failed or the pipe broke.
    QString errorString() const { return lastError; }

signals:
    void readyRead(QByteArray data);
    void PipeSocket_PipeBrokenSign();
    void stateChanged(PipeSocket::LinkState state);
    // An attempt to connect ended without a connection; errorString() says why.
    void attemptFailed();
    // What was waiting here has gone to the server: there is room for more.
    void bytesWritten(qint64 bytes);

public slots:
    void readpipeslot();

private:
    void attempt();
    void setState(LinkState state);
    void fail(const QString &reason);
    void pipeBroken();
    void warn(const QString &message) const;

    PipeChannel *channel;
    PipeFlow *flow;
    QTimer *retryTimer;
    QElapsedTimer waiting;
    QString pipeName;
    QString owner;
    LinkState linkState = Disconnected;
    QString lastError;
};

#endif // PIPESOCKET_H
