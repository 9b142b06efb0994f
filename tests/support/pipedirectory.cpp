/*
 * Points the process's TMPDIR at a temporary directory for the object's lifetime, and turns the
 * pipe's path inside it into a socket address or a freshly bound socket.
 */
#include "pipedirectory.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

PipeDirectory::PipeDirectory()
    : savedTmpDir(qgetenv("TMPDIR"))
    , hadTmpDir(qEnvironmentVariableIsSet("TMPDIR"))
{
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
}

PipeDirectory::~PipeDirectory()
{
    // An unset TMPDIR and an empty one both read as an empty array, so the flag decides between
    // restoring and unsetting.
    if (hadTmpDir)
        qputenv("TMPDIR", savedTmpDir);
    else
        qunsetenv("TMPDIR");
}

bool PipeDirectory::socketAddress(sockaddr_un *address) const
{
    const QByteArray file = QFile::encodeName(pipePath());
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The comparison leaves room for the closing zero: with Linux's 108-byte sun_path, 107 bytes
    // pass and 108 are refused.
    if (!isValid() || file.size() >= qsizetype(sizeof address->sun_path))
        return false;
    std::memcpy(address->sun_path, file.constData(), file.size() + 1);
    return true;
}

int PipeDirectory::bindSocket(int typeFlags) const
{
    sockaddr_un address;
    if (!socketAddress(&address))
        return -1;
    const QByteArray file = QFile::encodeName(pipePath());
    // Tests put stale sockets, files and directories there on purpose.
    if (::unlink(file.constData()) != 0 && errno == EISDIR)
        ::rmdir(file.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
