#ifndef PIPELISTENER_H
#define PIPELISTENER_H

#include "pipesocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class ListenChannel;
class PipeFlow;

// Server end of the local pipe, for VM software that connects to its serial port's pipe rather
// than serving it. One client at a time: another is refused the moment it comes, or with
// takeover served in place of the first. A client that leaves only frees the place for the next.
// Bytes move as PipeSocket moves them, with the same calls and signals, so that whatever drives
// one drives the other: driven by the pipe's readiness, nothing waits, and nothing runs while no
// byte moves and no client comes.
class PipeListener : public QObject
{
    Q_OBJECT

public:
    enum LinkState { Disconnected = 0, Listening = 1, Connected = 2 };

    static constexpr qint64 ReadChunkSize = PipeSocket::ReadChunkSize;
    static constexpr qsizetype WriteCapacity = PipeSocket::WriteCapacity;
    // Only our own user may connect unless the user opens the pipe further.
    static constexpr int DefaultSocketMode = 0600;

    explicit PipeListener(QObject *parent = nullptr);
    ~PipeListener() override;

    void setPipeName(const QString &name) { pipeName = name; }
    QString name() const { return pipeName; }
    // Where the pipe is served, as the system names it: on Linux the socket's path.
    QString location() const;
    // A new client drops the one being served instead of being refused. Taken at the next open()
    // on Windows, where it decides how many instances the pipe has.
    void setTakeover(bool enabled);
    bool isTakeover() const { return takeover; }
    // The pipe's permission bits, and a group whose members may connect too (empty for none).
    // Taken at the next open(); a group that does not exist makes it fail, naming it.
    void setSocketMode(int mode);
    int socketMode() const { return mode; }
    void setSocketGroup(const QString &groupName);
    QString socketGroup() const { return group; }

    // True when Listening on return; errorString() says why not.
    bool open();
    // Drops the client and removes the pipe.
    void close();
    // Takes at most writeRoom() bytes; returns how many it took.
    qint32 write(QByteArray data);
    qint64 writeRoom() const;
    qint64 bytesToWrite() const;
    LinkState state() const { return linkState; }
    // While paused nothing is read, so the client's own buffer fills and it is slowed.
    void setReadingPaused(bool paused);
    QString errorString() const { return lastError; }

signals:
    void readyRead(QByteArray data);
    void stateChanged(PipeListener::LinkState state);
    // What was waiting here has gone to the client: there is room for more.
    void bytesWritten(qint64 bytes);
    void clientArrived(QString who);
    void clientGone();
    void clientRefused(QString who);

private:
    void takeWaiting();
    void admit(const QString &who);
    // With the pipe closing, the client's end is closed with it rather than let go alone.
    void dropClient(const QString &why, bool pipeClosing = false);
    void setState(LinkState state);
    void warn(const QString &message) const;
    void tell(const QString &message) const;

    ListenChannel *channel;
    PipeFlow *flow;
    QString pipeName;
    bool takeover = false;
    int mode = DefaultSocketMode;
    QString group;
    QString clientName;
    LinkState linkState = Disconnected;
    QString lastError;
};

#endif // PIPELISTENER_H
