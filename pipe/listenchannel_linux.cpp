#include "listenchannel.h"
#include "socketaccounts.h"
#include "socketpath.h"
#include "socketwords.h"
#include "systemtext.h"
#include "unixstream.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SocketWords::describe;

// Where the socket is made and given its permissions before anyone can reach it.
const char ScratchTemplate[] = ".tarvik-XXXXXX";
const char ScratchSocket[] = "/socket";
// One client is served; a few more may wait to be told no, the same moment they knock.
constexpr int Backlog = 8;

// Our own and root's. Other users may not hold what our clients reach, since they could serve
// it to them in our place.
SocketPath::Trust ownTrust()
{
    return SocketPath::Trust{};
}

// The groups the client runs with besides its own, as the kernel took them at its connect: a
// service manager gives them (SupplementaryGroups=) without /etc/group saying so.
std::vector<gid_t> peerGroups(int fd)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return groups;
        }
        // Too small: the kernel says how large it must be.
        if (errno != ERANGE || size / sizeof(gid_t) <= groups.size())
            return {};
        groups.resize(size / sizeof(gid_t));
    }
}

// Membership by the groups the client runs with, or by its account's groups.
bool isMember(int fd, uid_t user, gid_t running, gid_t group)
{
    const std::vector<gid_t> supplementary = peerGroups(fd);
    if (running == group ||
        std::find(supplementary.begin(), supplementary.end(), group) != supplementary.end())
        return true;
    const passwd *account = ::getpwuid(user);
    if (account == nullptr)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(std::size_t(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

QString commandOf(pid_t process)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(process));
    if (!comm.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return SystemText::printable(SystemText::fromBytes(comm.readAll().trimmed()));
}

QString whoIs(const ucred &peer)
{
    return QStringLiteral("process %1 (%2) of user %3")
        .arg(QString::number(peer.pid), commandOf(peer.pid), SocketWords::userName(peer.uid));
}

} // namespace

struct ListenChannel::Private
{
    // The socket's directory, held so that every step after its check acts on that very one.
    int directory = -1;
    std::string directoryPath;
    std::string name;
    int listener = -1;
    QSocketNotifier *waiting = nullptr;
    // The socket file as we made it, so that only that one is removed at the end.
    dev_t device = 0;
    ino_t inode = 0;
    int newcomer = -1;
    UnixStream *client = nullptr;
    std::optional<gid_t> group;

    std::string held(const std::string &entry) const;
    int openDirectory(const std::string &path, SocketPath::SocketFile *file);
    int clearName(SocketPath::SocketFile *file);
    int probe(int socketFile) const;
    int makeSocket(int mode);
    int bindPrivately(const std::string &scratch, int mode);
    bool trusts(int fd, const ucred &peer) const;
    void removeSocketFile();
};

// Through /proc the name is looked up in the directory that was checked.
std::string ListenChannel::Private::held(const std::string &entry) const
{
    return SocketPath::held(directory, directoryPath == "/" ? "" : directoryPath) + "/" + entry;
}

int ListenChannel::Private::openDirectory(const std::string &path, SocketPath::SocketFile *file)
{
    const std::size_t slash = path.rfind('/');
    directoryPath = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return EINVAL;
    directory = ::open(directoryPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status = {};
    if (directory < 0 || ::fstat(directory, &status) != 0)
        return errno;
    if (!SocketPath::isExposed(status, ownTrust()))
        return 0;
    file->closed =
        SocketPath::ClosedDirectory{directoryPath, status.st_uid, status.st_gid, status.st_mode};
    return SocketPath::Exposed;
}

// What answers at the socket file, held open, now: 0 a live server, ECONNREFUSED one that is
// gone. Without /proc the path itself is left, which fits the address, as only such paths are
// served.
int ListenChannel::Private::probe(int socketFile) const
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int result = SocketPath::connect(fd, SocketPath::held(socketFile, held(name)));
    ::close(fd);
    // A server whose queue is full is alive too.
    return result == EAGAIN ? 0 : result;
}

// Only a socket that nothing answers on is ours to remove, and in a shared directory only one
// of our own: anything else there is someone's, left for them.
int ListenChannel::Private::clearName(SocketPath::SocketFile *file)
{
    const int socketFile = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (socketFile < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat status = {}, place = {};
    int error = ::fstat(socketFile, &status) == 0 && ::fstat(directory, &place) == 0 ? 0 : errno;
    file->owner = status.st_uid;
    if (error == 0 && SocketPath::isShared(place) && status.st_uid != ::geteuid())
        error = SocketPath::Untrusted;
    if (error == 0 && !S_ISSOCK(status.st_mode))
        error = ENOTSOCK;
    const int answer = error == 0 ? probe(socketFile) : error;
    ::close(socketFile);
    if (answer != ECONNREFUSED)
        return answer == 0 ? EADDRINUSE : answer;
    return ::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Made in a directory of its own that only we can enter, the socket has its mode and group
// before its name appears where clients look; the name is never taken from anyone.
int ListenChannel::Private::makeSocket(int mode)
{
    std::string scratch = held(ScratchTemplate);
    if (::mkdtemp(scratch.data()) == nullptr)
        return errno;
    const std::string scratchName = scratch.substr(scratch.rfind('/') + 1);
    const std::string inside = scratchName + ScratchSocket;
    int error = bindPrivately(scratch, mode);
    struct stat status = {};
    if (error == 0 && ::fstatat(directory, inside.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
    if (error == 0 &&
        ::renameat2(directory, inside.c_str(), directory, name.c_str(), RENAME_NOREPLACE) != 0)
        error = errno == EEXIST ? EADDRINUSE : errno;
    device = status.st_dev;
    inode = status.st_ino;
    ::unlinkat(directory, inside.c_str(), 0);
    ::unlinkat(directory, scratchName.c_str(), AT_REMOVEDIR);
    return error;
}

int ListenChannel::Private::bindPrivately(const std::string &scratch, int mode)
{
    const std::string path = scratch + ScratchSocket;
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return errno;
    if (const int error = SocketPath::bind(listener, path); error != 0)
        return error;
    if (::chmod(path.c_str(), mode_t(mode) & 07777) != 0)
        return errno;
    if (group && ::lchown(path.c_str(), uid_t(-1), *group) != 0)
        return errno;
    return ::listen(listener, Backlog) == 0 ? 0 : errno;
}

bool ListenChannel::Private::trusts(int fd, const ucred &peer) const
{
    if (ownTrust().includes(peer.uid))
        return true;
    return group && isMember(fd, peer.uid, peer.gid, *group);
}

// Someone may have put another file at the name since: only the socket we made goes.
void ListenChannel::Private::removeSocketFile()
{
    struct stat status = {};
    if (directory >= 0 && ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == device && status.st_ino == inode)
        ::unlinkat(directory, name.c_str(), 0);
}

ListenChannel::ListenChannel(QObject *parent)
    : ServingChannel(parent)
    , d(new Private)
{
    d->client = new UnixStream(SocketWords::FarEnd::Client, this);
    connect(d->client, &UnixStream::readable, this, &ListenChannel::readable);
    connect(d->client, &UnixStream::writable, this, &ListenChannel::writable);
}

ListenChannel::~ListenChannel()
{
    close();
}

void ListenChannel::setAccess(int mode, const QString &group)
{
    socketMode = mode;
    socketGroup = group;
}

QString ListenChannel::locate(const QString &pipeName)
{
    const std::string name = SystemText::toBytes(pipeName).toStdString();
    return SystemText::fromBytes(QByteArray::fromStdString(SocketPath::locate(name)));
}

// The socket itself could be made at any length through /proc, but no client could reach it.
QString ListenChannel::addressProblem(const QString &pipeName)
{
    using SocketPath::AddressHolds;
    std::string path;
    if (SocketPath::forPipeName(SystemText::toBytes(pipeName).toStdString(), &path) != 0 ||
        path.size() < AddressHolds)
        return QString();
    return QStringLiteral("the socket's path %1 is longer than a socket's address holds (%2 "
                          "bytes); serve it at a shorter path")
        .arg(SystemText::fromBytes(QByteArray::fromStdString(path)))
        .arg(AddressHolds - 1);
}

namespace {

QString groupFor(const QString &name, std::optional<gid_t> *group)
{
    group->reset();
    if (name.isEmpty())
        return QString();
    gid_t found = 0;
    const int error = SocketAccounts::groupId(SystemText::toBytes(name).toStdString(), &found);
    if (error == 0) {
        *group = found;
        return QString();
    }
    return QStringLiteral("the socket's group %1: %2").arg(name, describe(error, {}));
}

} // namespace

QString ListenChannel::groupProblem(const QString &groupName)
{
    std::optional<gid_t> group;
    return groupFor(groupName, &group);
}

bool ListenChannel::listen(const QString &pipeName)
{
    close();
    const QString tooLong = addressProblem(pipeName);
    if (!tooLong.isEmpty()) {
        setError(tooLong);
        return false;
    }
    const QString unknownGroup = groupFor(socketGroup, &d->group);
    if (!unknownGroup.isEmpty()) {
        setError(unknownGroup);
        return false;
    }
    SocketPath::SocketFile file;
    int error = SocketPath::forPipeName(SystemText::toBytes(pipeName).toStdString(), &file.path);
    error = error != 0 ? error : d->openDirectory(file.path, &file);
    error = error != 0 ? error : d->clearName(&file);
    error = error != 0 ? error : d->makeSocket(socketMode);
    if (error != 0) {
        setError(describe(error, file, ownTrust(), SocketWords::FarEnd::Client));
        close();
        return false;
    }
    d->waiting = new QSocketNotifier(d->listener, QSocketNotifier::Read, this);
    connect(d->waiting, &QSocketNotifier::activated, this, &ListenChannel::clientWaiting);
    return true;
}

void ListenChannel::setAcceptWatched(bool watched)
{
    if (d->waiting != nullptr)
        d->waiting->setEnabled(watched);
}

ListenChannel::Arrival ListenChannel::acceptNext(QString *who)
{
    if (d->listener < 0)
        return Arrival::None;
    const int fd = ::accept4(d->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A client that gave up before it was taken leaves nothing to take.
    if (fd < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED))
        return Arrival::None;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        setError(describe(errno, {}));
        if (fd >= 0)
            ::close(fd);
        return Arrival::Failed;
    }
    *who = whoIs(peer);
    if (!d->trusts(fd, peer)) {
        ::close(fd);
        setError(untrustedClient());
        return Arrival::Untrusted;
    }
    refuseNewcomer();
    d->newcomer = fd;
    return Arrival::Trusted;
}

// Whom a refusal says we take, so that the user sees which account or group to give the VM.
QString ListenChannel::untrustedClient() const
{
    const QString users = SocketWords::trustedNames(ownTrust());
    if (!d->group)
        return QStringLiteral("untrusted: only %1 may connect").arg(users);
    return QStringLiteral("untrusted: only %1 and members of %2 may connect")
        .arg(users, SocketWords::groupName(*d->group));
}

void ListenChannel::admitNewcomer()
{
    if (d->newcomer >= 0)
        d->client->take(std::exchange(d->newcomer, -1));
}

void ListenChannel::refuseNewcomer()
{
    if (d->newcomer >= 0)
        ::close(std::exchange(d->newcomer, -1));
}

void ListenChannel::closeClient()
{
    d->client->close();
}

qint64 ListenChannel::unreadOfLeftClient() const
{
    return d->client->unreadAfterHangUp();
}

qint64 ListenChannel::read(char *data, qint64 maxSize)
{
    const qint64 count = d->client->read(data, maxSize);
    if (count < 0)
        setError(d->client->errorString());
    return count;
}

qint64 ListenChannel::write(const char *data, qint64 size)
{
    const qint64 count = d->client->write(data, size);
    if (count < 0)
        setError(d->client->errorString());
    return count;
}

qint64 ListenChannel::bytesInFlight() const
{
    return 0;
}

void ListenChannel::setReadWatched(bool watched)
{
    d->client->setReadWatched(watched);
}

void ListenChannel::setWriteWatched(bool watched)
{
    d->client->setWriteWatched(watched);
}

void ListenChannel::close()
{
    refuseNewcomer();
    d->client->close();
    // Closing may come from inside its own signal.
    if (QSocketNotifier *waiting = std::exchange(d->waiting, nullptr)) {
        waiting->setEnabled(false);
        waiting->deleteLater();
    }
    if (d->listener >= 0)
        ::close(std::exchange(d->listener, -1));
    d->removeSocketFile();
    if (d->directory >= 0)
        ::close(std::exchange(d->directory, -1));
    d->device = 0;
    d->inode = 0;
}
