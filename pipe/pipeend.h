#ifndef PIPEEND_H
#define PIPEEND_H

#include "linecontrol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class ByteChannel;
class PipeFlow;

// Our end of the local pipe, whichever it is: the client of a pipe that the VM software serves,
// or the server of one that the VM connects to. What drives one drives the other: bytes come
// with readyRead(), at most writeRoom() bytes are offered, and nothing is read while paused, so
// that the far end is slowed rather than anything dropped. Every kind tells its events by the
// signals here, and words none of them: the caller does.
class PipeEnd : public QObject
{
    Q_OBJECT

public:
    // Waiting: connecting to the server, or serving with no client yet.
    enum class Link { Closed, Waiting, Connected };
    Q_ENUM(Link)

    static constexpr qint64 ReadChunkSize = 16 * 1024;
    // With the serial side's read buffer, 64 KiB in all on the way from the device to the pipe.
    static constexpr qsizetype WriteCapacity = 48 * 1024;
    // The pipe's name when none is given, as the original program named it.
    static const QString DefaultPipeName;
    // A pipe served here as a file: only our own user may connect unless the user opens it
    // further.
    static constexpr int DefaultSocketMode = 0600;
    // How long the peer may leave what was written unread before peerQuiet() tells of it.
    static constexpr int QuietMs = 3000;

    using QObject::QObject;

    void setPipeName(const QString &name) { pipeName = name; }
    QString name() const { return pipeName; }
    // Where the pipe is, as the system names it: on Linux the socket's path.
    virtual QString location() const = 0;

    // True when Connected on return, for a client; when serving, for a server.
    virtual bool open() = 0;
    virtual void close() = 0;
    // Whether this end waits for its peers to come, rather than going to one.
    virtual bool isServer() const = 0;
    // The peer connected, as the system names it, where this end can tell; empty otherwise.
    virtual QString peer() const { return QString(); }
    // Takes at most writeRoom() bytes; returns how many it took.
    qint32 write(QByteArray data);
    qint64 writeRoom() const;
    qint64 bytesToWrite() const;
    // While paused nothing is read, so the far end's own buffer fills and it is slowed.
    void setReadingPaused(bool paused);
    Link link() const { return current; }
    // Why the last attempt failed or the pipe broke.
    QString errorString() const { return lastError; }

    // A peer that drives the device's line (an RFC 2217 client) asks by lineAsked(); whoever
    // handles that answers at once here with what is in force. Other kinds take no answer.
    virtual void answerLine(const LineControl &inForce) { Q_UNUSED(inForce); }
    // Whether the connected peer watches the device's modem lines and losses: then they are told
    // here as they change.
    virtual bool watchesDeviceLines() const { return false; }
    virtual void tellDeviceLines(const DeviceLines &lines) { Q_UNUSED(lines); }

signals:
    void readyRead(QByteArray data);
    // What was waiting here has gone to the far end: there is room for more.
    void bytesWritten(qint64 bytes);
    void linkChanged(PipeEnd::Link link);
    // An attempt to connect or to serve ended without it; errorString() says why.
    void attemptFailed();
    // The connected pipe broke and is closed; errorString() says why.
    void lost();
    // A server's peers: one came and is served, one went with what it had not taken, or one was
    // turned away.
    void peerArrived(QString who);
    void peerLeft(QString who, QString why, qint64 dropped);
    void peerRefused(QString who, QString why);
    // A peer could not be taken at all; errorString() says why.
    void acceptFailed();
    // Connected, the peer has read nothing of what was written for QuietMs (quiet), or it reads
    // again; said once each. Nothing is said where the system cannot tell.
    void peerQuiet(bool quiet);
    // The peer sets, or asks for, one setting of the device's line: answerLine() answers.
    void lineAsked(LineControl asked);

protected:
    // The bytes of the connected stream move through one flow, whichever end this is.
    void attachFlow(ByteChannel *channel);
    // Bytes move only while Connected; linkChanged() tells of each change.
    void setLink(Link link);
    // Said of this pipe by name, as its other warnings are.
    void warn(const QString &message) const;
    // Warns whenever more is offered than waits for the peer ("the server", "the client").
    void warnOfOverflow(const QString &peerKind);
    // Offers the peer what waits, once more, and warns of what it did not take; then nothing
    // more moves.
    void handOverAtClose(const QString &peerKind);

    PipeFlow *flow = nullptr;
    QString pipeName;
    QString lastError;

private:
    Link current = Link::Closed;
};

#endif // PIPEEND_H
