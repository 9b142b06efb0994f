#include "socketserver.h"

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int Backlog = 4;

} // namespace

SocketServer::SocketServer(const std::string &path)
    : socketPath(path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return;
    if (::bind(listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listenFd, Backlog) != 0) {
        ::close(listenFd);
        listenFd = -1;
    }
}

SocketServer::~SocketServer()
{
    if (client >= 0)
        ::close(client);
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(socketPath.c_str());
    }
}

bool SocketServer::accept(int timeoutMs)
{
    pollfd waiting{listenFd, POLLIN, 0};
    if (listenFd < 0 || ::poll(&waiting, 1, timeoutMs) <= 0)
        return false;
    client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return client >= 0;
}
