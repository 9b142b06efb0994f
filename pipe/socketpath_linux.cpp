#include "socketpath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SocketPath {

namespace {

const std::string WindowsPipePrefix = "\\\\.\\pipe\\";
const char DefaultTemporaryDirectory[] = "/tmp";
const char OwnDescriptors[] = "/proc/self/fd";
// As many links as the kernel itself follows in one path.
constexpr int MaxLinks = 40;

// Only plain names: nothing that could step out of the directory, and no control character,
// which Windows refuses in a pipe's name too. Spaces and letters beyond ASCII are fine there.
bool isPlainName(const std::string &name)
{
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return !name.empty() && name != "." && name != "..";
}

// As the environment holds it: decoding it could name another directory, and cleaning ".."
// out as text could too, where the kernel would go through a link.
std::string temporaryDirectory()
{
    const char *directory = std::getenv("TMPDIR");
    return directory != nullptr && *directory != '\0' ? directory : DefaultTemporaryDirectory;
}

// How far a walk along a path has come: the directory reached, held open, and the names left.
struct Walk
{
    int directory = AT_FDCWD;
    // The directory as walked, each link replaced by its target, so that the kernel resolves
    // it to the same place.
    std::string reached;
    // The next name last.
    std::vector<std::string> ahead;
    int links = 0;
    Trust trust;
};

int closing(int fd, int error)
{
    if (fd >= 0)
        ::close(fd);
    return error;
}

std::string joined(const std::string &directory, const std::string &name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + '/' + name;
}

// Puts the names of path before those left; an absolute path starts again at the root.
int enterPath(const std::string &path, Walk *walk)
{
    if (!path.empty() && path.front() == '/') {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return errno;
        closing(walk->directory, 0);
        walk->directory = root;
        walk->reached = "/";
    }
    std::vector<std::string> names;
    for (std::size_t start = 0, end = 0; start <= path.size(); start = end + 1) {
        end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(name);
    }
    walk->ahead.insert(walk->ahead.end(), names.rbegin(), names.rend());
    return 0;
}

// A link of someone else's could lead anywhere they like, whether it stands for a directory on
// the way or for the socket itself. A relative target goes on from the link's own directory.
int followLink(int linkFd, uid_t owner, Walk *walk)
{
    if (!walk->trust.includes(owner))
        return Untrusted;
    if (++walk->links > MaxLinks)
        return ELOOP;
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(linkFd, "", target, sizeof target);
    if (size < 0)
        return errno;
    if (std::size_t(size) >= sizeof target)
        return ENAMETOOLONG;
    return enterPath(std::string(target, std::size_t(size)), walk);
}

int enter(int fd, const struct stat &status, const std::string &name, Walk *walk)
{
    if (!S_ISDIR(status.st_mode))
        return closing(fd, ENOTDIR);
    closing(walk->directory, 0);
    walk->directory = fd;
    walk->reached = joined(walk->reached, name);
    return 0;
}

// An O_PATH open asks for nothing of the file itself, so EACCES comes from the directory it is
// looked up in: that directory is the one to name, not the socket's owner.
int closedDirectory(const Walk &walk, SocketFile *file)
{
    struct stat status = {};
    if (::fstatat(walk.directory, "", &status, AT_EMPTY_PATH) != 0)
        return EACCES;
    const std::string path = walk.reached.empty() ? "." : walk.reached;
    file->closed = ClosedDirectory{path, status.st_uid, status.st_gid, status.st_mode};
    return EACCES;
}

// Takes the next name: a link is followed, a directory entered, and the last name must be the
// socket. ".." is opened as a name too, so that it leads where the kernel's ".." would: up from
// the directory actually reached, not from its name.
int step(Walk *walk, SocketFile *file)
{
    const std::string name = std::move(walk->ahead.back());
    walk->ahead.pop_back();
    file->path = joined(walk->reached, name);
    const int fd = ::openat(walk->directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status = {};
    if (fd < 0 && errno == EACCES)
        return closedDirectory(*walk, file);
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return closing(fd, errno);
    file->owner = status.st_uid;
    if (S_ISLNK(status.st_mode))
        return closing(fd, followLink(fd, status.st_uid, walk));
    if (!walk->ahead.empty())
        return enter(fd, status, name, walk);
    if (!walk->trust.includes(status.st_uid))
        return closing(fd, Untrusted);
    if (!S_ISSOCK(status.st_mode))
        return closing(fd, ENOTSOCK);
    file->fd = fd;
    return 0;
}

// connect() or bind(), which take the address alike. The address holds the path and its
// terminating zero; a cut path would name another file.
int atAddress(int (*call)(int, const sockaddr *, socklen_t), int fd, const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return call(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
}

} // namespace

bool Trust::includes(uid_t user) const
{
    return user == ::geteuid() || user == 0 || user == allowedOwner;
}

int forPipeName(const std::string &pipeName, std::string *path)
{
    if (pipeName.compare(0, WindowsPipePrefix.size(), WindowsPipePrefix) != 0) {
        *path = pipeName;
        return !pipeName.empty() && pipeName.front() == '/' ? 0 : EINVAL;
    }
    const std::string name = pipeName.substr(WindowsPipePrefix.size());
    // The refused name is the one to tell the user.
    *path = pipeName;
    if (!isPlainName(name))
        return EINVAL;
    *path = temporaryDirectory();
    if (path->back() != '/')
        path->push_back('/');
    *path += name;
    return 0;
}

int open(const std::string &path, const Trust &trust, SocketFile *file)
{
    Walk walk;
    walk.trust = trust;
    file->path = path;
    int error = enterPath(path, &walk);
    while (error == 0 && file->fd < 0) {
        // A path that ends in a directory, such as a link to "/".
        if (walk.ahead.empty()) {
            file->path = walk.reached;
            error = ENOTSOCK;
        } else {
            error = step(&walk, file);
        }
    }
    closing(walk.directory, 0);
    return error;
}

std::string locate(const std::string &pipeName)
{
    std::string path;
    return forPipeName(pipeName, &path) == 0 ? path : pipeName;
}

std::string held(int fd, const std::string &name)
{
    if (::access(OwnDescriptors, F_OK) != 0)
        return name;
    return std::string(OwnDescriptors) + "/" + std::to_string(fd);
}

int connect(int fd, const std::string &path)
{
    return atAddress(&::connect, fd, path);
}

int bind(int fd, const std::string &path)
{
    return atAddress(&::bind, fd, path);
}

bool isExposed(const struct stat &directory, const Trust &trust)
{
    return !trust.includes(directory.st_uid) ||
           (isShared(directory) && (directory.st_mode & S_ISVTX) == 0);
}

bool isShared(const struct stat &directory)
{
    return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace SocketPath
