#ifndef PIPEEND_H
#define PIPEEND_H

#include <QByteArray>
#include <QObject>
#include <QString>

// Our end of the local pipe, whichever it is: the client of a pipe that the VM software serves,
// or the server of one that the VM connects to. What drives one drives the other: bytes come
// with readyRead(), at most writeRoom() bytes are offered, and nothing is read while paused, so
// that the far end is slowed rather than anything dropped.
class PipeEnd : public QObject
{
    Q_OBJECT

public:
    // Waiting: connecting to the server, or serving with no client yet.
    enum class Link { Closed, Waiting, Connected };
    Q_ENUM(Link)

    using QObject::QObject;

    void setPipeName(const QString &name) { pipeName = name; }
    QString name() const { return pipeName; }
    // Where the pipe is, as the system names it: on Linux the socket's path.
    virtual QString location() const = 0;

    // True when Connected on return, for a client; when serving, for a server.
    virtual bool open() = 0;
    virtual void close() = 0;
    // Takes at most writeRoom() bytes; returns how many it took.
    virtual qint32 write(QByteArray data) = 0;
    virtual qint64 writeRoom() const = 0;
    virtual qint64 bytesToWrite() const = 0;
    // While paused nothing is read, so the far end's own buffer fills and it is slowed.
    virtual void setReadingPaused(bool paused) = 0;
    virtual Link link() const = 0;
    // Why the last attempt failed or the pipe broke.
    QString errorString() const { return lastError; }

signals:
    void readyRead(QByteArray data);
    // What was waiting here has gone to the far end: there is room for more.
    void bytesWritten(qint64 bytes);
    void linkChanged(PipeEnd::Link link);
    // An attempt to connect or to serve ended without it; errorString() says why.
    void attemptFailed();

protected:
    QString pipeName;
    QString lastError;
};

#endif // PIPEEND_H
