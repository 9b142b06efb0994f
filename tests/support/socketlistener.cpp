/*
 * Listens on the socket that pipeDirectory binds and hands out accepted clients, a negative
 * listenFd standing for no listener.
 */
#include "socketlistener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Backlog = 4;

} // namespace

SocketListener::SocketListener()
    : listenFd(pipeDirectory.bindSocket())
{
    if (listenFd >= 0 && ::listen(listenFd, Backlog) != 0) {
        ::close(listenFd);
        listenFd = -1;
    }
}

SocketListener::~SocketListener()
{
    if (listenFd >= 0)
        ::close(listenFd);
}

int SocketListener::takeClient(int timeoutMs)
{
    pollfd waiting{listenFd, POLLIN, 0};
    if (listenFd < 0 || ::poll(&waiting, 1, timeoutMs) <= 0)
        return -1;
    // The flags are asked for here because Linux does not pass the listener's own on to the
    // accepted socket.
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}
