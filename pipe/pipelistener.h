#ifndef PIPELISTENER_H
#define PIPELISTENER_H

#include "pipeend.h"

#include <QByteArray>
#include <QString>

class PipeFlow;
class ServingChannel;
class QTimer;

// Server end of the local pipe, for VM software that connects to its serial port's pipe rather
// than serving it. One client at a time: another is refused the moment it comes, or with
// takeover served in place of the first. A client that leaves only frees the place for the next,
// even one that comes back the moment it has closed, before its leaving was seen.
// Driven by the pipe's readiness: nothing waits, and nothing runs while no byte moves and no
// client comes. Who comes and goes is told by PipeEnd's signals, not logged: the caller words it.
class PipeListener : public PipeEnd
{
    Q_OBJECT

public:
    // How long clients are left waiting after one could not be taken, so that a lack of
    // descriptors does not spin.
    static constexpr int AcceptPauseMs = 1000;

    explicit PipeListener(QObject *parent = nullptr);
    ~PipeListener() override;

    QString location() const override;
    // Why the pipe of that name cannot be served here at all, in words for the user; empty when
    // it can.
    static QString addressProblem(const QString &pipeName);
    // Why that group cannot be let in, such as a name no group has; empty when it can.
    static QString groupProblem(const QString &groupName);
    // A new client drops the one being served instead of being refused. Taken at the next open()
    // on Windows, where it decides how many instances the pipe has.
    void setTakeover(bool enabled);
    // The pipe's permission bits, and a group whose members may connect too (empty for none).
    // Taken at the next open(); a group that does not exist makes it fail, naming it.
    void setSocketMode(int mode);
    void setSocketGroup(const QString &groupName);

    // True when serving (Waiting or Connected) on return; errorString() says why not.
    bool open() override;
    // Drops the client and removes the pipe.
    void close() override;
    bool isServer() const override { return true; }
    // The client being served, as the system names it; empty when none is.
    QString peer() const override { return clientName; }

protected:
    // Serving on another kind of channel, which this end takes for its own.
    explicit PipeListener(ServingChannel *serving, QObject *parent);

private:
    void takeWaiting();
    void admit(const QString &who);
    void readOutLeaver();
    void admitHeld();
    // With the pipe closing, the client's end is closed with it rather than let go alone.
    void dropClient(const QString &why, bool pipeClosing = false);

    ServingChannel *channel;
    QTimer *acceptPause;
    bool takeover = false;
    int mode = DefaultSocketMode;
    QString group;
    QString clientName;
    // A newcomer kept waiting while what the client that left had sent is still to be read.
    QString heldName;
};

#endif // PIPELISTENER_H
