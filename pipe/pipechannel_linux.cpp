#include "pipechannel.h"
#include "socketpath.h"
#include "socketwords.h"
#include "systemtext.h"
#include "unixstream.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

#include <linux/sockios.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using SocketWords::describe;
using SocketWords::trustedNames;
using SocketWords::userName;

const char OwnDescriptors[] = "/proc/self/fd";

bool setSocketPath(const std::string &path, sockaddr_un *address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The address holds the path and its terminating zero; a cut path would name another file.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connecting through /proc connects to the very socket file that was checked; without /proc
// only the checked name is left.
int connectToFile(int fd, const SocketPath::SocketFile &file)
{
    sockaddr_un address;
    const std::string held = std::string(OwnDescriptors) + "/" + std::to_string(file.fd);
    const std::string &path = ::access(OwnDescriptors, F_OK) == 0 ? held : file.path;
    if (!setSocketPath(path, &address))
        return ENAMETOOLONG;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return 0;
    return errno;
}

// The directory may be shared with every user of the machine: a socket there that another user
// serves could take the serial data or feed the serial device. A socket file handed to another
// user's server, or one whose owner let another serve it, is no one's we know.
QString untrustedPeer(int fd, const SocketPath::SocketFile &file, const SocketPath::Trust &trust)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (peer.uid == file.owner && trust.includes(peer.uid))
        return QString();
    if (!trust.includes(peer.uid))
        return QStringLiteral("refused as untrusted: the server runs as %1; only %2 may serve it")
            .arg(userName(peer.uid), trustedNames(trust));
    return QStringLiteral("refused as untrusted: the server runs as %1, not as %2, who owns %3")
        .arg(userName(peer.uid), userName(file.owner),
             SystemText::fromBytes(QByteArray::fromStdString(file.path)));
}

// The account is looked up by name each time, as the user gave it: one that does not exist must
// be told, not taken for no one.
QString trustFor(const QString &allowedOwner, SocketPath::Trust *trust)
{
    if (allowedOwner.isEmpty())
        return QString();
    errno = 0;
    const passwd *entry = ::getpwnam(SystemText::toBytes(allowedOwner).constData());
    if (entry != nullptr) {
        trust->allowedOwner = entry->pw_uid;
        return QString();
    }
    const int error = errno;
    const bool missing =
        error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
    return QStringLiteral("the pipe's owner %1: %2")
        .arg(allowedOwner, missing ? QStringLiteral("no such user") : describe(error, {}));
}

} // namespace

QString PipeChannel::ownerProblem(const QString &userName)
{
    SocketPath::Trust trust;
    return trustFor(userName, &trust);
}

struct PipeChannel::Private
{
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
    std::string path;
    if (SocketPath::forPipeName(SystemText::toBytes(pipeName).toStdString(), &path) != 0)
        return pipeName;
    return SystemText::fromBytes(QByteArray::fromStdString(path));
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
    error = error != 0 ? error : SocketPath::open(file.path, trust, &file);
    const int fd =
        error != 0 ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (error == 0)
        error = fd < 0 ? errno : connectToFile(fd, file);
    if (file.fd >= 0)
        ::close(file.fd);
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
    return 0;
}

// A stream socket's writes wait, charged to the writer, until the far end reads them; a
// connection the server never accepted holds them as well.
qint64 PipeChannel::unreadByServer() const
{
    int unread = 0;
    if (!d->stream->isOpen() || ::ioctl(d->stream->descriptor(), SIOCOUTQ, &unread) != 0)
        return -1;
    return unread;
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

bool PipeChannel::isOpen() const
{
    return d->stream->isOpen();
}
