/*
 * Plays the server end of a Unix socket in the test's own thread. A listen call binds a fresh
 * socket, acceptOne() takes clients from its queue, and calls that wait alternate short polls with
 * Qt event processing until a deadline. The newest accepted client is the one send() and receive()
 * work on, with incoming bytes collected in inbox. What must go on without the test's thread is
 * left to forked children, which report over a pipe that they are ready. stop() or a new bind
 * drops the sockets and counters of the run before.
 */
#include "pipeserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long one wait blocks before the thread's events get their turn.
constexpr int SliceMs = 10;
// Far more than listen(0) ever queues: a queue that takes this many is not filling up.
constexpr int MaxFillers = 64;
constexpr qsizetype ReadChunk = 64 * 1024;

void closeFd(int *fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// In a forked child: a test process has threads, so nothing here may allocate or lock.
void closeAllBut(const std::vector<int> &sortedKept)
{
    // Closes the gaps between the kept descriptors, which must be in ascending order. Keeping 5
    // and 8 closes 3 to 4, 6 to 7, and 9 upwards; 0 to 2 stay open.
    unsigned first = STDERR_FILENO + 1;
    for (const int fd : sortedKept) {
        const auto kept = static_cast<unsigned>(fd);
        if (kept > first)
            ::close_range(first, kept - 1, 0);
        first = std::max(first, kept + 1);
    }
    ::close_range(first, ~0U, 0);
}

void pump()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void endChild(pid_t *pid)
{
    // kill() treats 0 as the caller's process group and -1 as every process it may signal, so
    // neither may get past here.
    if (*pid <= 0)
        return;
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    *pid = -1;
}

} // namespace

PipeServer::PipeServer()
    : listenFd(-1)
    , clientFd(-1)
    , clientGone(false)
    , clientsAccepted(0)
    , fillersQueued(0)
    , serverChild(-1)
{
}

PipeServer::~PipeServer()
{
    stop();
}

QString PipeServer::path() const
{
    return pipeDirectory.pipePath();
}

bool PipeServer::listen(int backlog)
{
    return bindSocket() && ::listen(listenFd, backlog) == 0;
}

bool PipeServer::listenAsUser(const QByteArray &userName, int backlog)
{
    const passwd *user = ::getpwnam(userName.constData());
    if (::geteuid() != 0 || !user || !bindSocket())
        return false;
    // The entry lies in storage that a later lookup may overwrite, and a lookup in the forked
    // child could allocate or lock, so the ids are copied before the fork.
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    // The child shares the open socket, so its listen() takes effect on this process's listenFd
    // too. It must drop its groups before the user id, because after setuid() it no longer has the
    // right to change them.
    const pid_t pid = forkChild({listenFd}, ready[1]);
    if (pid == 0) {
        // The socket's credentials are those of whoever puts it to listening.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
            ::listen(listenFd, backlog) != 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(ready[1]);
    return pid > 0 && waitForChildReady(pid, ready[0], true);
}

bool PipeServer::makeStaleSocket()
{
    if (!bindSocket())
        return false;
    closeFd(&listenFd);
    return true;
}

int PipeServer::fillBacklog()
{
    sockaddr_un address;
    if (!isListening() || !pipeDirectory.socketAddress(&address))
        return -1;
    for (int queued = 0; queued < MaxFillers; ++queued) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // A non-blocking connect to a Unix socket fails with EAGAIN once the queue is full, which
        // is the success case here. After listen(0) the first connect is queued and the second
        // refused, so the result is 1.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            // close() may overwrite errno, so it is saved first.
            const int error = errno;
            ::close(fd);
            return error == EAGAIN ? queued : -1;
        }
        fillerFds.append(fd);
        ++fillersQueued;
    }
    return -1;
}

bool PipeServer::acceptLater(int delayMs)
{
    int ready[2];
    if (!isListening() || ::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = forkChild({listenFd}, ready[1]);
    if (pid == 0) {
        // Readiness is reported before the sleep, so acceptLater() returns once the child runs and
        // not after delayMs.
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // The listening socket is non-blocking, so poll() does the waiting; accept4() alone would
        // spin.
        pollfd waiting{listenFd, POLLIN, 0};
        for (;;) {
            // Accepted clients are never closed: they stay connected until the child is ended.
            if (::poll(&waiting, 1, -1) > 0)
                ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    ::close(ready[1]);
    if (pid > 0)
        helperChildren.append(pid);
    return pid > 0 && waitForChildReady(pid, ready[0], false);
}

bool PipeServer::waitForClient(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The queue is tried before the deadline is checked, so a timeout of 0 still picks up a
        // client that is already waiting.
        const int accepted = acceptOne();
        if (accepted != 0)
            return accepted > 0;
        if (deadline.hasExpired())
            return false;
        waitReadable(listenFd, deadline);
    }
}

int PipeServer::clientCount()
{
    while (acceptOne() > 0) {
    }
    return clientsAccepted;
}

bool PipeServer::send(const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (hasClient() && sent < bytes.size()) {
        // The accepted socket is blocking, so a full buffer holds the thread here without running
        // events. MSG_NOSIGNAL turns a departed client into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t count =
            ::send(clientFd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno != EINTR)
            return false;
        sent += std::max<ssize_t>(count, 0);
    }
    return hasClient();
}

QByteArray PipeServer::receive(qsizetype count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (hasClient() && inbox.size() < count && !clientGone && !deadline.hasExpired())
        readWaiting(deadline);
    // Surplus bytes stay for the next call: if 6 came and 4 were asked for, 2 remain.
    const QByteArray taken = inbox.left(count);
    inbox.remove(0, taken.size());
    return taken;
}

bool PipeServer::waitForClientGone(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (hasClient() && !clientGone && !deadline.hasExpired())
        readWaiting(deadline);
    return clientGone;
}

void PipeServer::closeClient()
{
    // The list entry must go before closeFd() sets clientFd to -1; otherwise the closed number
    // would stay listed and be closed again later. inbox is left alone, so bytes already read can
    // still be received.
    acceptedFds.removeAll(clientFd);
    closeFd(&clientFd);
    clientGone = false;
}

bool PipeServer::serveFromChild()
{
    int ready[2];
    if (serverChild > 0 || ::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    // The child inherits these sockets before this process closes its copies, so the connections
    // always have a holder and the clients notice no hang-up. If the fork fails, this process
    // keeps them.
    QList<int> held = acceptedFds;
    if (isListening())
        held.append(listenFd);
    const pid_t pid = forkChild(held, ready[1]);
    if (pid == 0) {
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    if (pid < 0)
        return false;
    serverChild = pid;
    const bool started = waitForChildReady(pid, ready[0], false);
    // Only the child holds the server's ends from here on.
    for (int fd : std::as_const(acceptedFds))
        ::close(fd);
    acceptedFds.clear();
    // clientFd is one of the accepted descriptors just closed, so it is only reset.
    clientFd = -1;
    closeFd(&listenFd);
    return started;
}

bool PipeServer::killServer()
{
    if (serverChild <= 0)
        return false;
    // The child's death closes the sockets it held, which hangs up its clients. The socket file
    // stays until stop() or the next bind.
    endChild(&serverChild);
    return true;
}

void PipeServer::stop()
{
    closeServerSockets();
    endChild(&serverChild);
    for (pid_t pid : std::as_const(helperChildren))
        endChild(&pid);
    helperChildren.clear();
    if (isValid())
        ::unlink(QFile::encodeName(path()).constData());
}

// A fresh server socket bound at path(), with nothing of an earlier one left over.
bool PipeServer::bindSocket()
{
    closeServerSockets();
    listenFd = pipeDirectory.bindSocket(SOCK_NONBLOCK);
    return listenFd >= 0;
}

// 1 when a new client was accepted, 0 when none is queued, -1 on failure. Backlog fillers are
// queued before anyone else, so the first ones out of the queue are theirs.
int PipeServer::acceptOne()
{
    while (isListening()) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        acceptedFds.append(fd);
        // After one filler was queued, the first accept lowers the count to 0 and loops, and the
        // second is reported as the client. The filler's socket stays in acceptedFds, so it is
        // held open.
        if (fillersQueued > 0) {
            --fillersQueued;
            continue;
        }
        clientFd = fd;
        clientGone = false;
        inbox.clear();
        ++clientsAccepted;
        return 1;
    }
    // Without a listening socket this is 0 and not a failure, so waitForClient() runs to its
    // deadline.
    return 0;
}

void PipeServer::readWaiting(const QDeadlineTimer &deadline)
{
    // Reads at most one chunk per call. An end of file or an error other than an interruption
    // marks the client as gone, which ends the callers' loops.
    if (waitReadable(clientFd, deadline)) {
        char buffer[ReadChunk];
        const ssize_t count = ::read(clientFd, buffer, sizeof buffer);
        if (count > 0)
            inbox.append(buffer, count);
        else if (count == 0 || errno != EINTR)
            clientGone = true;
    }
}

bool PipeServer::waitReadable(int fd, const QDeadlineTimer &deadline) const
{
    pollfd waiting{fd, POLLIN, 0};
    // A deadline that never expires reports -1, which the lower clamp makes a zero wait; poll()
    // would otherwise block for good and starve the events.
    const int timeout = int(std::min<qint64>(deadline.remainingTime(), SliceMs));
    const bool readable = ::poll(&waiting, 1, std::max(timeout, 0)) > 0;
    pump();
    return readable;
}

pid_t PipeServer::forkChild(const QList<int> &keptFds, int readyFd)
{
    // The list is built and sorted before the fork, since the child may not allocate.
    std::vector<int> kept(keptFds.begin(), keptFds.end());
    kept.push_back(readyFd);
    std::sort(kept.begin(), kept.end());
    const pid_t pid = ::fork();
    if (pid == 0)
        closeAllBut(kept);
    return pid;
}

bool PipeServer::waitForChildReady(pid_t pid, int readyFd, bool reap)
{
    pollfd waiting{readyFd, POLLIN, 0};
    char byte = 0;
    // Callers close their copy of the write end first, so a child that dies early gives an end of
    // file here and a quick false, not a full timeout.
    const bool ready = ::poll(&waiting, 1, DefaultTimeoutMs) > 0 && ::read(readyFd, &byte, 1) == 1;
    ::close(readyFd);
    if (!reap)
        return ready;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && ready && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void PipeServer::closeServerSockets()
{
    closeFd(&listenFd);
    for (int fd : std::as_const(acceptedFds))
        ::close(fd);
    acceptedFds.clear();
    clientFd = -1;
    for (int fd : std::as_const(fillerFds))
        ::close(fd);
    fillerFds.clear();
    fillersQueued = 0;
    clientsAccepted = 0;
    clientGone = false;
    inbox.clear();
}
