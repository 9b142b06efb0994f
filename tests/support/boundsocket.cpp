#include "boundsocket.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool setAddress(const QString &path, sockaddr_un *address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    if (size_t(file.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, file.constData(), size_t(file.size()) + 1);
    return true;
}

} // namespace

int bindSocketAt(const QString &path, bool listening)
{
    sockaddr_un address;
    if (!setAddress(path, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    if (!listening)
        ::close(fd);
    return listening ? fd : 0;
}

int connectSocketTo(const QString &path)
{
    sockaddr_un address;
    if (!setAddress(path, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}
