#include "socketwords.h"
#include "unixstream.h"

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Nothing to move now, or a shortage the system recovers from: the stream itself is fine.
bool isPassing(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOMEM || error == ENOBUFS;
}

} // namespace

UnixStream::UnixStream(SocketWords::FarEnd farEnd, QObject *parent)
    : QObject(parent)
    , farEnd(farEnd)
{
}

UnixStream::~UnixStream()
{
    close();
}

void UnixStream::take(int connected)
{
    close();
    fd = connected;
    reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    reader->setEnabled(false);
    writer->setEnabled(false);
    connect(reader, &QSocketNotifier::activated, this, &UnixStream::readable);
    connect(writer, &QSocketNotifier::activated, this, &UnixStream::writable);
}

qint64 UnixStream::read(char *data, qint64 maxSize)
{
    if (fd < 0)
        return -1;
    ssize_t count;
    do {
        count = ::recv(fd, data, size_t(maxSize), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count > 0)
        return count;
    if (count < 0 && isPassing(errno))
        return 0;
    // An orderly end of stream is the broken pipe too.
    error = SocketWords::describe(count == 0 ? EPIPE : errno, {}, {}, farEnd);
    return -1;
}

qint64 UnixStream::write(const char *data, qint64 size)
{
    if (fd < 0)
        return -1;
    ssize_t count;
    do {
        // Without MSG_NOSIGNAL a far end that went away would kill the whole program.
        count = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count >= 0)
        return count;
    if (isPassing(errno))
        return 0;
    error = SocketWords::describe(errno, {}, {}, farEnd);
    return -1;
}

void UnixStream::setReadWatched(bool watched)
{
    if (reader != nullptr)
        reader->setEnabled(watched);
}

void UnixStream::setWriteWatched(bool watched)
{
    if (writer != nullptr)
        writer->setEnabled(watched);
}

// The hang-up is seen from the socket at once, without a read, which would take its bytes.
qint64 UnixStream::unreadAfterHangUp() const
{
    pollfd stream{fd, POLLRDHUP, 0};
    if (fd < 0 || ::poll(&stream, 1, 0) != 1 ||
        (stream.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
        return -1;
    int unread = 0;
    return ::ioctl(fd, SIOCINQ, &unread) == 0 ? unread : 0;
}

// A stream socket's writes wait, charged to the writer, until the far end reads them; a
// connection the server never accepted holds them as well.
qint64 UnixStream::unreadByPeer() const
{
    int unread = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &unread) != 0)
        return -1;
    return unread;
}

void UnixStream::close()
{
    if (fd < 0)
        return;
    // Closing may come from inside one of their own signals.
    for (QSocketNotifier *notifier :
         {std::exchange(reader, nullptr), std::exchange(writer, nullptr)}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    // Retrying after EINTR could close a descriptor that another thread has just been given.
    ::close(std::exchange(fd, -1));
}
