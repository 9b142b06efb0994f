/*
 * Connects to a Unix domain stream socket as a client and passes its bytes and readiness signals
 * through a UnixStream. A connect first works out which accounts may serve, then opens and checks
 * the socket file, connects through it, and asks the kernel who is at the far end. Only a
 * descriptor that passes all of this reaches the stream, which the reads, writes and watching then
 * use. Failures end up as text in the channel's error string, except a busy server, which is told
 * by the return value alone.
 */
#include "pipechannel.h"
#include "socketaccounts.h"
#include "socketpath.h"
#include "socketwords.h"
#include "systemtext.h"
#include "unixstream.h"

#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using SocketWords::describe;
using SocketWords::trustedNames;
using SocketWords::userName;

// The directory may be shared with every user of the machine: a socket there that another user
// serves could take the serial data or feed the serial device. A socket file handed to another
// user's server, or one whose owner let another serve it, is no one's we know.
QString untrustedPeer(int fd, const SocketPath::SocketFile &file, const SocketPath::Trust &trust)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return SocketWords::reason(errno);
    // Being in trust is not enough, as the server must also own the file: with owner 1000 and a
    // server running as 1001, both included, this test fails and the last message is returned.
    if (peer.uid == file.owner && trust.includes(peer.uid))
        return QString();
    if (!trust.includes(peer.uid))
        return QStringLiteral("refused as untrusted: the server runs as %1; only %2 may serve it")
            .arg(userName(peer.uid), trustedNames(trust));
    return QStringLiteral("refused as untrusted: the server runs as %1, not as %2, who owns %3")
        .arg(userName(peer.uid), userName(file.owner),
             SystemText::fromBytes(QByteArray::fromStdString(file.path)));
}

// Empty means success, with trust filled in; an empty allowedOwner leaves trust at its defaults.
QString trustFor(const QString &allowedOwner, SocketPath::Trust *trust)
{
    if (allowedOwner.isEmpty())
        return QString();
    uid_t owner = 0;
    const int error =
        SocketAccounts::userId(SystemText::toBytes(allowedOwner).toStdString(), &owner);
    if (error == 0) {
        trust->allowedOwner = owner;
        return QString();
    }
    return QStringLiteral("the pipe's owner %1: %2").arg(allowedOwner, describe(error, {}));
}

} // namespace

QString PipeChannel::ownerProblem(const QString &userName)
{
    // Thrown away: only the lookup's message counts, and it is the one connectTo() would give.
    SocketPath::Trust trust;
    return trustFor(userName, &trust);
}

struct PipeChannel::Private
{
    // A child of the channel, so QObject deletes it, after d itself is gone.
    UnixStream *stream = nullptr;
};

PipeChannel::PipeChannel(QObject *parent)
    : ByteChannel(parent)
    , d(new Private)
{
    d->stream = new UnixStream(SocketWords::FarEnd::Server, this);
    connect(d->stream, &UnixStream::readable, this, &PipeChannel::readable);
    connect(d->stream, &UnixStream::writable, this, &PipeChannel::writable);
}

PipeChannel::~PipeChannel()
{
    close();
}

QString PipeChannel::locate(const QString &pipeName)
{
    const std::string name = SystemText::toBytes(pipeName).toStdString();
    return SystemText::fromBytes(QByteArray::fromStdString(SocketPath::locate(name)));
}

PipeChannel::Attempt PipeChannel::connectTo(const QString &pipeName)
{
    close();
    SocketPath::Trust trust;
    const QString unknownOwner = trustFor(allowedOwner, &trust);
    if (!unknownOwner.isEmpty()) {
        setError(unknownOwner);
        return Attempt::Failed;
    }
    SocketPath::SocketFile file;
    int error = SocketPath::forPipeName(SystemText::toBytes(pipeName).toStdString(), &file.path);
    // The first error is kept, and each later step runs only while it is 0.
    error = error != 0 ? error : SocketPath::open(file.path, trust, &file);
    // Non-blocking before the connect, so that a full queue gives EAGAIN at once instead of a
    // wait.
    const int fd =
        error != 0 ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (error == 0)
        // Through /proc the connect reaches the very socket file that was checked.
        error = fd < 0 ? errno : SocketPath::connect(fd, SocketPath::held(file.fd, file.path));
    // Held until now because the connect goes through this descriptor; file's owner and path are
    // still needed below.
    if (file.fd >= 0)
        ::close(file.fd);
    // The peer is known only once connected, and no byte moves before this check.
    const QString refusal = error == 0 ? untrustedPeer(fd, file, trust) : QString();
    if (error != 0 || !refusal.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        // A server whose queue of waiting clients is full makes room as it accepts.
        if (error == EAGAIN)
            return Attempt::Busy;
        setError(refusal.isEmpty() ? describe(error, file, trust) : refusal);
        return Attempt::Failed;
    }
    // From here the descriptor is the stream's, and close() ends it.
    d->stream->take(fd);
    return Attempt::Connected;
}

qint64 PipeChannel::read(char *data, qint64 maxSize)
{
    const qint64 count = d->stream->read(data, maxSize);
    if (count < 0)
        setError(d->stream->errorString());
    return count;
}

qint64 PipeChannel::write(const char *data, qint64 size)
{
    const qint64 count = d->stream->write(data, size);
    if (count < 0)
        setError(d->stream->errorString());
    return count;
}

qint64 PipeChannel::bytesInFlight() const
{
    // No write stays pending in a buffer of this class, unlike the overlapped one on Windows.
    return 0;
}

qint64 PipeChannel::unreadByServer() const
{
    return d->stream->unreadByPeer();
}

void PipeChannel::setReadWatched(bool watched)
{
    d->stream->setReadWatched(watched);
}

void PipeChannel::setWriteWatched(bool watched)
{
    d->stream->setWriteWatched(watched);
}

void PipeChannel::close()
{
    d->stream->close();
}
