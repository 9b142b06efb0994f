#include "pipeplatform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace PipePlatform {

namespace {

using Clock = std::chrono::steady_clock;

const std::u16string WindowsPipePrefix = u"\\\\.\\pipe\\";

constexpr std::chrono::milliseconds ConnectSlice(100);
// As many links in a row as the kernel itself follows.
constexpr int MaxLinks = 40;
const char OwnDescriptors[] = "/proc/self/fd";

thread_local std::uint32_t lastErrorCode = ErrorSuccess;

// The one place where a system error becomes the code a Windows pipe call would leave.
std::uint32_t windowsError(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return ErrorSuccess;
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:
        return ErrorFileNotFound;
    case EACCES:
    case EPERM:
        return ErrorAccessDenied;
    case EBADF:
    case ENOTSOCK:
        return ErrorInvalidHandle;
    case ENOMEM:
    case ENOBUFS:
        return ErrorNotEnoughMemory;
    case EINVAL:
        return ErrorInvalidParameter;
    case EPIPE:
    case ECONNRESET:
        return ErrorBrokenPipe;
    case ENOTCONN:
        return ErrorPipeNotConnected;
    case EAGAIN:
    case ETIMEDOUT:
        return ErrorSemTimeout;
    case ENAMETOOLONG:
        return ErrorFilenameTooLong;
    default:
        return ErrorGenFailure;
    }
}

bool failWith(std::uint32_t code)
{
    lastErrorCode = code;
    return false;
}

bool failWithErrno(int errnoValue)
{
    return failWith(windowsError(errnoValue));
}

bool isOpen(Handle handle)
{
    return handle >= 0 && handle <= std::numeric_limits<int>::max();
}

int descriptor(Handle handle)
{
    return static_cast<int>(handle);
}

// Only the fixed, plain names this program uses: nothing that could step out of the directory.
bool socketName(const std::u16string &pipeName, std::string *name)
{
    if (pipeName.compare(0, WindowsPipePrefix.size(), WindowsPipePrefix) != 0)
        return false;
    name->clear();
    for (std::size_t i = WindowsPipePrefix.size(); i < pipeName.size(); ++i) {
        const char16_t c = pipeName[i];
        if (c <= u' ' || c > u'~' || c == u'/' || c == u'\\')
            return false;
        name->push_back(static_cast<char>(c));
    }
    return !name->empty() && *name != "." && *name != "..";
}

bool isTrustedUser(uid_t user)
{
    return user == ::geteuid() || user == 0;
}

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Where the link of path leads; a relative target is read from the link's own directory.
bool followLink(int linkFd, std::string *path)
{
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(linkFd, "", target, sizeof target);
    if (size < 0 || std::size_t(size) >= sizeof target)
        return failWithErrno(size < 0 ? errno : ENAMETOOLONG);
    const std::string next(target, std::size_t(size));
    *path = next.front() == '/' ? next : directoryOf(*path) + next;
    return true;
}

// The socket file that path names, held open so that the name cannot be swapped before the
// connect. The temporary directory is shared, so a link there is followed only when it is ours
// or root's, as the kernel's protected_symlinks would have it; the file it leads to must be a
// socket owned by us or root.
bool openSocketFile(std::string path, int *fd, uid_t *owner)
{
    for (int links = 0; links <= MaxLinks; ++links) {
        *fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat file = {};
        if (*fd < 0 || ::fstat(*fd, &file) != 0)
            return failWithErrno(errno);
        bool ok = isTrustedUser(file.st_uid) || failWith(ErrorAccessDenied);
        if (ok && S_ISLNK(file.st_mode)) {
            ok = followLink(*fd, &path);
            ::close(*fd);
            if (!ok)
                return false;
            continue;
        }
        ok = ok && (S_ISSOCK(file.st_mode) || failWith(ErrorFileNotFound));
        if (!ok) {
            ::close(std::exchange(*fd, -1));
            return false;
        }
        *owner = file.st_uid;
        return true;
    }
    return failWithErrno(ELOOP);
}

bool setSocketPath(const std::string &path, sockaddr_un *address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The address holds the path and its terminating zero; a cut path would name another file.
    if (path.size() >= sizeof address->sun_path)
        return failWith(ErrorFilenameTooLong);
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The address of the socket file held open as fd: connecting through /proc connects to that very
// file. Without /proc only the checked name is left.
bool socketAddress(int fd, const std::string &checkedPath, sockaddr_un *address)
{
    const std::string held = std::string(OwnDescriptors) + "/" + std::to_string(fd);
    if (::access(OwnDescriptors, F_OK) == 0)
        return setSocketPath(held, address);
    return setSocketPath(checkedPath, address);
}

// Only inside the temporary directory: one that does not exist names no socket at all.
bool socketPath(const PipeTarget &target, std::string *path)
{
    std::string name;
    if (!socketName(target.pipeName, &name))
        return failWith(ErrorInvalidName);
    if (target.tempDirectory.empty())
        return failWith(ErrorFileNotFound);
    *path = target.tempDirectory;
    if (path->back() != '/')
        path->push_back('/');
    *path += name;
    return true;
}

bool setSendTimeout(int fd, Clock::duration timeout)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    timeval value{};
    value.tv_sec = static_cast<time_t>(seconds.count());
    value.tv_usec = static_cast<suseconds_t>(micros.count());
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

// A connect to a server whose queue is full blocks until the server accepts someone; the send
// timeout bounds that wait, which ends at once when the queue gets room. The kernel lets a long
// timeout run over by a few percent, so the wait goes in short slices to end on time.
bool connectBefore(const sockaddr_un &address, Clock::time_point deadline, int *fd)
{
    for (;;) {
        const Clock::duration remaining = deadline - Clock::now();
        // A zero send timeout means no limit at all, so anything below a millisecond is spent.
        if (remaining < std::chrono::milliseconds(1))
            return failWith(ErrorSemTimeout);
        *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (*fd < 0)
            return failWithErrno(errno);
        if (setSendTimeout(*fd, std::min<Clock::duration>(remaining, ConnectSlice)) &&
            ::connect(*fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
            setSendTimeout(*fd, Clock::duration::zero()))
            return true;
        const int error = errno;
        ::close(*fd);
        *fd = -1;
        if (error != EINTR && error != EAGAIN)
            return failWithErrno(error);
    }
}

// The temporary directory is shared by every user of the machine: a socket there that another
// user serves could take the serial data or feed the serial device.
bool peerTrusted(int fd, std::int64_t socketOwner)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return failWithErrno(errno);
    // A socket file handed to another user's server, or one whose owner let another serve it,
    // is no one's we know.
    if (std::int64_t(peer.uid) != socketOwner || !isTrustedUser(peer.uid))
        return failWith(ErrorAccessDenied);
    return true;
}

ssize_t receive(Handle handle, char *buffer, std::uint32_t size, int flags)
{
    ssize_t count;
    do {
        count = ::recv(descriptor(handle), buffer, size, flags);
    } while (count < 0 && errno == EINTR);
    return count;
}

// What recv() said, as a pipe call's result: an orderly end of stream is the broken pipe too.
bool received(ssize_t count, std::uint32_t size, std::uint32_t *bytes)
{
    if (count > 0 || (count == 0 && size == 0)) {
        *bytes = static_cast<std::uint32_t>(count);
        return true;
    }
    return count == 0 ? failWith(ErrorBrokenPipe) : failWithErrno(errno);
}

} // namespace

bool waitNamedPipe(PipeTarget &target, std::uint32_t timeoutMs)
{
    if (isOpen(target.waited))
        ::close(descriptor(std::exchange(target.waited, InvalidHandle)));
    std::string path;
    int file = -1;
    uid_t owner = 0;
    if (!socketPath(target, &path) || !openSocketFile(path, &file, &owner))
        return false;
    sockaddr_un address;
    int fd = -1;
    const bool connected =
        socketAddress(file, path, &address) &&
        connectBefore(address, Clock::now() + std::chrono::milliseconds(timeoutMs), &fd);
    ::close(file);
    if (!connected)
        return false;
    target.waited = fd;
    target.socketOwner = owner;
    return true;
}

Handle createFile(PipeTarget &target)
{
    const Handle handle = std::exchange(target.waited, InvalidHandle);
    if (!isOpen(handle)) {
        failWith(ErrorFileNotFound);
        return InvalidHandle;
    }
    if (!peerTrusted(descriptor(handle), target.socketOwner)) {
        ::close(descriptor(handle));
        return InvalidHandle;
    }
    return handle;
}

bool setByteReadMode(Handle handle)
{
    if (!isOpen(handle))
        return failWith(ErrorInvalidHandle);
    // A stream socket is a byte stream already; only the calls that never wait need asking for.
    const int flags = ::fcntl(descriptor(handle), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor(handle), F_SETFL, flags | O_NONBLOCK) < 0)
        return failWithErrno(errno);
    return true;
}

bool peekNamedPipe(Handle handle, char *buffer, std::uint32_t size, std::uint32_t *bytesPeeked)
{
    if (!isOpen(handle))
        return failWith(ErrorInvalidHandle);
    const ssize_t count = receive(handle, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        *bytesPeeked = 0;
        return true;
    }
    return received(count, size, bytesPeeked);
}

bool readFile(Handle handle, char *buffer, std::uint32_t size, std::uint32_t *bytesRead)
{
    *bytesRead = 0;
    if (!isOpen(handle))
        return failWith(ErrorInvalidHandle);
    return received(receive(handle, buffer, size, 0), size, bytesRead);
}

bool writeFile(Handle handle, const char *data, std::uint32_t size, std::uint32_t *bytesWritten)
{
    *bytesWritten = 0;
    if (!isOpen(handle))
        return failWith(ErrorInvalidHandle);
    while (*bytesWritten < size) {
        // Without MSG_NOSIGNAL a server that went away would kill the whole program.
        const ssize_t count = ::send(descriptor(handle), data + *bytesWritten, size - *bytesWritten,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        // The server's queue is full: what it took so far is all it takes now.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (count < 0)
            return failWithErrno(errno);
        *bytesWritten += static_cast<std::uint32_t>(count);
    }
    return true;
}

bool closeHandle(Handle handle)
{
    if (!isOpen(handle))
        return failWith(ErrorInvalidHandle);
    // Retrying after EINTR could close a descriptor that another thread has just been given.
    return ::close(descriptor(handle)) == 0 || failWithErrno(errno);
}

std::uint32_t getLastError()
{
    return lastErrorCode;
}

} // namespace PipePlatform
