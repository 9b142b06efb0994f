#include "pipechannel.h"
#include "socketpath.h"
#include "systemtext.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char OwnDescriptors[] = "/proc/self/fd";

QString userName(uid_t user)
{
    const passwd *entry = ::getpwuid(user);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

QString groupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

// Whom a refusal says we take, so that the user sees which account to run the server as.
QString trustedNames(const SocketPath::Trust &trust)
{
    const uid_t us = ::geteuid();
    QStringList names{us == 0 ? userName(0) : QStringLiteral("%1 (us)").arg(userName(us))};
    if (us != 0)
        names.append(userName(0));
    if (trust.allowedOwner && *trust.allowedOwner != us && *trust.allowedOwner != 0)
        names.append(userName(*trust.allowedOwner));
    const QString last = names.takeLast();
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Who may pass, by the search bits: the owner's bits bind the owner and the group's the group,
// whatever the others' say.
QString whoPasses(const SocketPath::ClosedDirectory &closed)
{
    const bool owner = (closed.mode & S_IXUSR) != 0;
    const bool group = (closed.mode & S_IXGRP) != 0;
    if ((closed.mode & S_IXOTH) != 0)
        return QStringLiteral("does not let us through");
    if (owner && group)
        return QStringLiteral("lets only its owner and its group through");
    if (owner)
        return QStringLiteral("lets only its owner through");
    if (group)
        return QStringLiteral("lets only its group through");
    return QStringLiteral("lets no one through");
}

QString closedWay(const QString &path, const SocketPath::ClosedDirectory &closed)
{
    return QStringLiteral("no way to %1: the directory %2 (%3:%4 %5) %6")
        .arg(path, SystemText::fromBytes(QByteArray::fromStdString(closed.path)),
             userName(closed.owner), groupName(closed.group),
             QStringLiteral("%1").arg(closed.mode & 07777, 4, 8, QLatin1Char('0')),
             whoPasses(closed));
}

// The one place where a system error becomes words for the user.
QString describe(int error, const SocketPath::SocketFile &file, const SocketPath::Trust &trust = {})
{
    const QString path = SystemText::fromBytes(QByteArray::fromStdString(file.path));
    if (error == EACCES && file.closed)
        return closedWay(path, *file.closed);
    switch (error) {
    case ENOENT:
        return QStringLiteral("no server: %1 does not exist").arg(path);
    case ECONNREFUSED:
        return QStringLiteral("no server listens at %1").arg(path);
    case ENOTSOCK:
        return QStringLiteral("%1 is not a socket").arg(path);
    case SocketPath::Untrusted:
        return QStringLiteral("refused as untrusted: %1 belongs to %2; only %3 may own it")
            .arg(path, userName(file.owner), trustedNames(trust));
    case EINVAL:
        return QStringLiteral("not a pipe name or an absolute path: %1").arg(path);
    case EPIPE:
    case ECONNRESET:
        return QStringLiteral("the server closed the pipe");
    default:
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        return path.isEmpty() ? reason : QStringLiteral("%1: %2").arg(path, reason);
    }
}

// Nothing to move now, or a shortage the system recovers from: the pipe itself is fine.
bool isPassing(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOMEM || error == ENOBUFS;
}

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

struct PipeChannel::Private
{
    int fd = -1;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;

    void take(int connected, PipeChannel *channel);
};

// Watching starts only when the link asks for it.
void PipeChannel::Private::take(int connected, PipeChannel *channel)
{
    fd = connected;
    reader = new QSocketNotifier(fd, QSocketNotifier::Read, channel);
    writer = new QSocketNotifier(fd, QSocketNotifier::Write, channel);
    reader->setEnabled(false);
    writer->setEnabled(false);
    connect(reader, &QSocketNotifier::activated, channel, &PipeChannel::readable);
    connect(writer, &QSocketNotifier::activated, channel, &PipeChannel::writable);
}

PipeChannel::PipeChannel(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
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
    d->take(fd, this);
    return Attempt::Connected;
}

qint64 PipeChannel::read(char *data, qint64 maxSize)
{
    if (d->fd < 0)
        return -1;
    ssize_t count;
    do {
        count = ::recv(d->fd, data, size_t(maxSize), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count > 0)
        return count;
    if (count < 0 && isPassing(errno))
        return 0;
    // An orderly end of stream is the broken pipe too.
    setError(count == 0 ? describe(EPIPE, {}) : describe(errno, {}));
    return -1;
}

qint64 PipeChannel::write(const char *data, qint64 size)
{
    if (d->fd < 0)
        return -1;
    ssize_t count;
    do {
        // Without MSG_NOSIGNAL a server that went away would kill the whole program.
        count = ::send(d->fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count >= 0)
        return count;
    if (isPassing(errno))
        return 0;
    setError(describe(errno, {}));
    return -1;
}

qint64 PipeChannel::bytesInFlight() const
{
    return 0;
}

void PipeChannel::setReadWatched(bool watched)
{
    if (d->reader != nullptr)
        d->reader->setEnabled(watched);
}

void PipeChannel::setWriteWatched(bool watched)
{
    if (d->writer != nullptr)
        d->writer->setEnabled(watched);
}

void PipeChannel::close()
{
    if (d->fd < 0)
        return;
    // Closing may come from inside one of their own signals.
    for (QSocketNotifier *notifier :
         {std::exchange(d->reader, nullptr), std::exchange(d->writer, nullptr)}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    // Retrying after EINTR could close a descriptor that another thread has just been given.
    ::close(std::exchange(d->fd, -1));
}

bool PipeChannel::isOpen() const
{
    return d->fd >= 0;
}
