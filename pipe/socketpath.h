#ifndef SOCKETPATH_H
#define SOCKETPATH_H

#include <cstddef>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

// Where the Linux pipe's socket is, for its client and its server alike: the path a pipe name
// stands for, the socket's address, and which socket files, links and directories may be trusted
// there. Paths stay bytes, as the environment and the kernel hold them.
namespace SocketPath {

// Returned for a link or socket that belongs to someone we do not trust: never an errno value, so
// that it cannot be taken for the system's own EACCES, which a directory's permissions give.
constexpr int Untrusted = -1;
// Returned for a directory that others may write to or that belongs to someone we do not trust:
// a socket served there could be swapped for theirs.
constexpr int Exposed = -2;

// Whose links, sockets and servers are taken: our own user, root, and the one other account the
// user named, such as the one a system VM manager runs its guests as.
struct Trust
{
    std::optional<uid_t> allowedOwner;

    bool includes(uid_t user) const;
};

// A directory on the way whose permissions did not let us through.
struct ClosedDirectory
{
    std::string path;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// The socket file a path leads to, held open (O_PATH) so that its name cannot be swapped before
// the connect.
struct SocketFile
{
    int fd = -1;
    uid_t owner = 0;
    // Where the walk stopped, by the way it went: each link replaced by its target, so that it
    // names the same file to the kernel. For messages, and to connect by name.
    std::string path;
    // Set where the walk was refused EACCES: the directory that refused it.
    std::optional<ClosedDirectory> closed;
};

// The path that a pipe name stands for: "\\.\pipe\NAME" is NAME in the temporary directory;
// anything else must be an absolute path. 0, or an errno value: EINVAL for a name that could step
// out of the directory, ENOENT where there is no temporary directory.
int forPipeName(const std::string &pipeName, std::string *path);
// The path of the pipe of that name, or the name itself where it stands for none.
std::string locate(const std::string &pipeName);

// The longest path a socket's address holds, with its terminating zero.
constexpr std::size_t AddressHolds = sizeof(sockaddr_un::sun_path);

// The name by which the kernel reaches the file held open as fd: through /proc the very file that
// was checked, whatever the length of its path; without /proc only name is left.
std::string held(int fd, const std::string &name);
// connect() and bind() of a Unix domain socket to path: 0, or an errno value, ENAMETOOLONG for a
// path that does not fit a socket's address.
int connect(int fd, const std::string &path);
int bind(int fd, const std::string &path);

// A directory that others may write to without the sticky bit, or that belongs to someone we do
// not trust, could have the socket served there swapped for another at any time.
bool isExposed(const struct stat &directory, const Trust &trust);
// Whether others than its owner may write to the directory.
bool isShared(const struct stat &directory);

// Opens the socket file at path, walking it one name at a time and following only links of our
// trusted users, as the kernel's protected_symlinks would in a shared directory: links to
// directories on the way as much as a link to the socket. Only a socket owned by a trusted user
// is taken. 0, Untrusted for another user's link or socket (file->owner tells whose), or an errno
// value: ENOTSOCK for something else than a socket, EACCES where a directory on the way is closed
// to us (file->closed tells which), or what the system said.
int open(const std::string &path, const Trust &trust, SocketFile *file);

} // namespace SocketPath

#endif // SOCKETPATH_H
