#include "socketlistener.h"

#include <QFile>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int Backlog = 4;

} // namespace

SocketListener::SocketListener()
    : savedTmpDir(qgetenv("TMPDIR"))
    , hadTmpDir(qEnvironmentVariableIsSet("TMPDIR"))
{
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    const QByteArray path = QFile::encodeName(tempDir.filePath(QString::fromLatin1(PipeName)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!tempDir.isValid() || path.size() >= qsizetype(sizeof address.sun_path))
        return;
    std::memcpy(address.sun_path, path.constData(), path.size() + 1);
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd >= 0 &&
        (::bind(listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
         ::listen(listenFd, Backlog) != 0)) {
        ::close(listenFd);
        listenFd = -1;
    }
}

SocketListener::~SocketListener()
{
    if (listenFd >= 0)
        ::close(listenFd);
    if (hadTmpDir)
        qputenv("TMPDIR", savedTmpDir);
    else
        qunsetenv("TMPDIR");
}

int SocketListener::takeClient(int timeoutMs)
{
    pollfd waiting{listenFd, POLLIN, 0};
    if (listenFd < 0 || ::poll(&waiting, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}
