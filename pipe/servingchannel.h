#ifndef SERVINGCHANNEL_H
#define SERVINGCHANNEL_H

#include "bytechannel.h"

#include <QString>

// The serving end's side of the system, whatever it serves on (a local pipe, a TCP port):
// telling when a client waits, who that client is, and moving the current client's bytes
// without ever waiting. Which client is served is the caller's choice.
class ServingChannel : public ByteChannel
{
    Q_OBJECT

public:
    // Trusted: held as the newcomer, to be admitted or refused. Untrusted: already closed.
    enum class Arrival { None, Trusted, Untrusted, Failed };

    using ByteChannel::ByteChannel;

    // Whether a newcomer may come while a client is served, to be served in its place. Taken at
    // the next listen().
    void setTakeover(bool enabled) { takeover = enabled; }
    // Who besides us may reach it, where the system asks: permission bits and a group. Taken at
    // the next listen().
    virtual void setAccess(int mode, const QString &group) = 0;

    virtual bool listen(const QString &pipeName) = 0;
    // While not watched, no clientWaiting() comes, and clients wait in the system's queue.
    virtual void setAcceptWatched(bool watched) = 0;
    // Takes the next waiting client, never waiting for one; who names it for the log.
    virtual Arrival acceptNext(QString *who) = 0;
    // The newcomer becomes the current client, in place of any other.
    virtual void admitNewcomer() = 0;
    virtual void refuseNewcomer() = 0;
    virtual void closeClient() = 0;
    // Once the current client has closed its end: how many bytes it sent are still to be read
    // before its end of stream; -1 while it has not, or where the system does not tell.
    virtual qint64 unreadOfLeftClient() const = 0;
    // Stops serving: the clients are closed.
    virtual void close() = 0;

signals:
    // A client is waiting for acceptNext(); comes from the system, not from a timer.
    void clientWaiting();

protected:
    bool takeover = false;
};

#endif // SERVINGCHANNEL_H
