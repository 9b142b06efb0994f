/*
 * Wraps non-blocking IPv4 and IPv6 stream sockets on Linux in free functions that hand back plain
 * values and errno codes. An address travels as the raw bytes of a sockaddr: resolve, localAddress
 * and accept make it, and open, startConnect and listen take it as it is. A client calls open,
 * then startConnect, and asks connectResult once the socket turns writable; a server calls open,
 * listen and then accept. From receive and send, 0 means that nothing moved for now and -1 that
 * the connection is over.
 */
#include "tcpsystem.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TcpSystem {

namespace {

// Probes start after 15 s of silence, every 5 s, and 6 unanswered end it: a minute at most. Sent
// data unacknowledged for 45 s ends it too, where probes are held back behind it.
constexpr int KeepIdleS = 15;
constexpr int KeepIntervalS = 5;
constexpr int KeepCount = 6;
// Equals 15 + 6 * 5 = 45 s, what the keep-alive settings add up to, so a lost peer is noticed
// about as fast with data in flight as without.
constexpr unsigned UserTimeoutMs = 45000;

// The pointer looks into the address's own bytes, so it is good only while the address is neither
// changed nor destroyed.
const sockaddr *socketAddress(const Address &address)
{
    return reinterpret_cast<const sockaddr *>(address.constData());
}

// The size is checked before the family is read, so an empty address, as localAddress gives on
// failure, counts as AF_UNSPEC.
int family(const Address &address)
{
    return address.size() >= int(sizeof(sa_family_t)) ? socketAddress(address)->sa_family
                                                      : AF_UNSPEC;
}

// Nothing to move now, or a shortage the system recovers from: the connection itself is fine.
bool isPassing(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOMEM || error == ENOBUFS;
}

// The result is dropped: a refused option leaves the socket usable with the system's default.
void setOption(int socket, int level, int name, int value)
{
    ::setsockopt(socket, level, name, &value, sizeof value);
}

} // namespace

QList<Address> resolve(const QString &host, quint16 port, bool numericOnly, QString *problem)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes a host name fail at once instead of waiting for a name lookup.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo *found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int error = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
    QList<Address> addresses;
    // The bytes are copied out here because freeaddrinfo releases the whole list below.
    for (const addrinfo *each = found; each != nullptr; each = each->ai_next)
        if (each->ai_family == AF_INET || each->ai_family == AF_INET6)
            addresses.append(
                Address(reinterpret_cast<const char *>(each->ai_addr), int(each->ai_addrlen)));
    if (found != nullptr)
        ::freeaddrinfo(found);
    // *problem is written only when the list is empty. For EAI_SYSTEM the real cause is in errno,
    // not in the returned code.
    if (addresses.isEmpty())
        *problem = error == EAI_SYSTEM ? reason(errno)
                   : error != 0        ? QString::fromLocal8Bit(::gai_strerror(error))
                                       : QStringLiteral("no IPv4 or IPv6 address");
    return addresses;
}

QString hostOf(const Address &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr *raw = socketAddress(address);
    const void *ip = nullptr;
    if (family(address) == AF_INET && address.size() >= int(sizeof(sockaddr_in)))
        ip = &reinterpret_cast<const sockaddr_in *>(raw)->sin_addr;
    else if (family(address) == AF_INET6 && address.size() >= int(sizeof(sockaddr_in6)))
        ip = &reinterpret_cast<const sockaddr_in6 *>(raw)->sin6_addr;
    // Other families and truncated addresses leave ip null and give an empty string. Only the IP
    // itself is printed, so an IPv6 scope is left out.
    if (ip == nullptr || ::inet_ntop(family(address), ip, text, sizeof text) == nullptr)
        return QString();
    return QString::fromLatin1(text);
}

// The port is stored in network order: the bytes 0x1F 0x90 give 8080. An address that is neither
// IPv4 nor IPv6, or is cut short, gives 0.
quint16 portOf(const Address &address)
{
    const sockaddr *raw = socketAddress(address);
    if (family(address) == AF_INET && address.size() >= int(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in *>(raw)->sin_port);
    if (family(address) == AF_INET6 && address.size() >= int(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(raw)->sin6_port);
    return 0;
}

bool isLoopback(const Address &address)
{
    const sockaddr *raw = socketAddress(address);
    if (family(address) == AF_INET && address.size() >= int(sizeof(sockaddr_in)))
        return (ntohl(reinterpret_cast<const sockaddr_in *>(raw)->sin_addr.s_addr) >> 24) == 127;
    if (family(address) == AF_INET6 && address.size() >= int(sizeof(sockaddr_in6)))
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(raw)->sin6_addr);
    return false;
}

qintptr open(const Address &address, int *error)
{
    // Both flags are set as the socket is made, so a program started by another thread at that
    // moment cannot inherit it.
    const int socket = ::socket(family(address), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    *error = socket < 0 ? errno : 0;
    return socket < 0 ? Invalid : socket;
}

int startConnect(qintptr socket, const Address &address)
{
    if (::connect(int(socket), socketAddress(address), socklen_t(address.size())) == 0)
        return 0;
    // An interrupted connect goes on in the background, so EINTR is treated like EINPROGRESS;
    // calling connect again would only report that one is under way.
    return errno == EINPROGRESS || errno == EINTR ? InProgress : errno;
}

int connectResult(qintptr socket)
{
    // Reading SO_ERROR also clears it, so the answer can be had once. It is 0 while the attempt is
    // still running too, hence the wait for writability first.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

int listen(qintptr socket, const Address &address, int backlog)
{
    // Lets bind succeed while connections of an earlier listener on this port linger in TIME_WAIT.
    // Like the next option, it has to be set before bind.
    setOption(int(socket), SOL_SOCKET, SO_REUSEADDR, 1);
    if (family(address) == AF_INET6)
        setOption(int(socket), IPPROTO_IPV6, IPV6_V6ONLY, 1);
    if (::bind(int(socket), socketAddress(address), socklen_t(address.size())) != 0)
        return errno;
    return ::listen(int(socket), backlog) == 0 ? 0 : errno;
}

// After listening on port 0, this tells which port the system chose.
Address localAddress(qintptr socket)
{
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(int(socket), reinterpret_cast<sockaddr *>(&bound), &size) != 0)
        return Address();
    return Address(reinterpret_cast<const char *>(&bound), int(size));
}

qintptr accept(qintptr listener, Address *peer, int *error)
{
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so the flags
    // are given again.
    const int socket = ::accept4(int(listener), reinterpret_cast<sockaddr *>(&from), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A client that gave up before it was taken leaves nothing to take.
    *error = socket >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                     errno == ECONNABORTED
                 ? 0
                 : errno;
    // *peer is left alone here; Invalid with *error 0 means no client was waiting.
    if (socket < 0)
        return Invalid;
    *peer = Address(reinterpret_cast<const char *>(&from), int(size));
    return socket;
}

qint64 receive(qintptr socket, char *data, qint64 maxSize, int *error)
{
    ssize_t count;
    do {
        // maxSize must be above 0: a zero-length recv returns 0, which below reads as the end of
        // the stream.
        count = ::recv(int(socket), data, size_t(maxSize), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    *error = count < 0 && !isPassing(errno) ? errno : 0;
    if (count > 0 || (count < 0 && *error == 0))
        return count < 0 ? 0 : count;
    // Either a failure, with *error set, or the peer's orderly end, with *error 0.
    return -1;
}

qint64 send(qintptr socket, const char *data, qint64 size, int *error)
{
    ssize_t count;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the SIGPIPE it would
        // otherwise raise ends the process by default.
        count = ::send(int(socket), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    *error = count < 0 && !isPassing(errno) ? errno : 0;
    if (count < 0 && *error == 0)
        return 0;
    // The count may be less than size; the caller keeps the rest and sends it later.
    return count;
}

void tune(qintptr socket)
{
    const int fd = int(socket);
    // Small writes go out at once instead of waiting for earlier data to be acknowledged.
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepIdleS);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepIntervalS);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepCount);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, int(UserTimeoutMs));
}

qint64 unacknowledged(qintptr socket)
{
    // SIOCOUTQ counts the bytes the peer has not acknowledged, including those already sent. -1
    // stands for unknown.
    int unsent = 0;
    if (socket < 0 || ::ioctl(int(socket), SIOCOUTQ, &unsent) != 0)
        return -1;
    return unsent;
}

void close(qintptr socket)
{
    // Retrying after EINTR could close a descriptor that another thread has just been given.
    if (socket >= 0)
        ::close(int(socket));
}

// Takes errno values as the functions above report them; what has no case of its own becomes
// Other, and reason still gives its text.
Fault classify(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return Fault::Refused;
    case ETIMEDOUT:
        return Fault::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return Fault::Unreachable;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
        return Fault::Reset;
    case EADDRINUSE:
        return Fault::InUse;
    case EADDRNOTAVAIL:
        return Fault::NotLocal;
    case EACCES:
    case EPERM:
        return Fault::Denied;
    case EMFILE:
    case ENFILE:
        return Fault::TooManyOpen;
    default:
        return Fault::Other;
    }
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace TcpSystem
