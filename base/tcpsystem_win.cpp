/*
 * Provides the TcpSystem functions on top of Winsock, with addresses again carried as raw sockaddr
 * bytes. resolve and open start Winsock themselves, and the other calls work on sockets that come
 * from open or accept. Errors are WSAGetLastError codes, fetched straight after the failing call
 * because a later call may replace them. As answers to the caller, 0 from receive or send means
 * nothing moved for now, and -1 that the connection is over.
 */
#include "tcpsystem.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

namespace TcpSystem {

namespace {

// As on Linux: a vanished peer is noticed within a minute.
constexpr DWORD KeepIdleS = 15;
constexpr DWORD KeepIntervalS = 5;
constexpr DWORD KeepCount = 6;
// Not in every MinGW's headers; Windows 10 1709 and later take them.
constexpr int OptionKeepIdle = 3;
constexpr int OptionKeepCount = 16;
constexpr int OptionKeepInterval = 17;

// Winsock is started once, for the whole program, and left started to its end.
void startWinsock()
{
    // A function-local static runs its initialiser once, even when several threads get here
    // together.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

const sockaddr *socketAddress(const Address &address)
{
    return reinterpret_cast<const sockaddr *>(address.constData());
}

// The size is checked first, so an empty address gives AF_UNSPEC instead of a read past its end.
int family(const Address &address)
{
    return address.size() >= int(sizeof(ADDRESS_FAMILY)) ? socketAddress(address)->sa_family
                                                         : AF_UNSPEC;
}

SOCKET handle(qintptr socket)
{
    return SOCKET(socket);
}

// Reports success, because tune picks its method by whether an option was taken.
bool setOption(qintptr socket, int level, int name, DWORD value)
{
    return ::setsockopt(handle(socket), level, name, reinterpret_cast<const char *>(&value),
                        sizeof value) == 0;
}

} // namespace

QList<Address> resolve(const QString &host, quint16 port, bool numericOnly, QString *problem)
{
    // A lookup may well be the first network call of the program, before any socket is opened.
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    ADDRINFOW *found = nullptr;
    // Held in a variable because utf16() points into the string, which has to live through the
    // call.
    const QString service = QString::number(port);
    const int error = GetAddrInfoW(reinterpret_cast<LPCWSTR>(host.utf16()),
                                   reinterpret_cast<LPCWSTR>(service.utf16()), &hints, &found);
    QList<Address> addresses;
    // Each address is copied, since FreeAddrInfoW releases the list and what it points to.
    for (const ADDRINFOW *each = found; each != nullptr; each = each->ai_next)
        if (each->ai_family == AF_INET || each->ai_family == AF_INET6)
            addresses.append(
                Address(reinterpret_cast<const char *>(each->ai_addr), int(each->ai_addrlen)));
    if (found != nullptr)
        FreeAddrInfoW(found);
    // GetAddrInfoW returns a Winsock error code itself, so reason can take it directly.
    if (addresses.isEmpty())
        *problem = error != 0 ? reason(error) : QStringLiteral("no IPv4 or IPv6 address");
    return addresses;
}

QString hostOf(const Address &address)
{
    wchar_t text[INET6_ADDRSTRLEN] = {};
    // For a family that is neither IPv4 nor IPv6 this size means nothing; the test below turns
    // such an address away before using it.
    const int size =
        family(address) == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6));
    // NI_NUMERICHOST asks for the digits alone, so no reverse lookup can hold up the caller.
    if ((family(address) != AF_INET && family(address) != AF_INET6) || address.size() < size ||
        GetNameInfoW(socketAddress(address), size, text, INET6_ADDRSTRLEN, nullptr, 0,
                     NI_NUMERICHOST) != 0)
        return QString();
    return QString::fromWCharArray(text);
}

// Converts from network order; an address of another family, or one too short for its family,
// gives 0.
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
        return reinterpret_cast<const sockaddr_in *>(raw)->sin_addr.S_un.S_un_b.s_b1 == 127;
    if (family(address) == AF_INET6 && address.size() >= int(sizeof(sockaddr_in6)))
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(raw)->sin6_addr);
    return false;
}

qintptr open(const Address &address, int *error)
{
    startWinsock();
    // The handle is made non-inheritable from the start, so a child process cannot keep the
    // connection open.
    const SOCKET socket = WSASocketW(family(address), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    u_long nonBlocking = 1;
    // Non-blocking mode takes a second call here. A socket that cannot be switched is given up,
    // because the callers count on calls that return at once.
    if (socket == INVALID_SOCKET || ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        *error = WSAGetLastError();
        // The error was saved first, as closesocket may overwrite it.
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        return Invalid;
    }
    *error = 0;
    return qintptr(socket);
}

int startConnect(qintptr socket, const Address &address)
{
    if (::connect(handle(socket), socketAddress(address), int(address.size())) == 0)
        return 0;
    const int error = WSAGetLastError();
    // WSAEWOULDBLOCK is Winsock's usual answer to a non-blocking connect that has begun;
    // connectResult tells later how it ended.
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS ? InProgress : error;
}

int connectResult(qintptr socket)
{
    // 0 says only that no error is pending, which also holds during the attempt, so this is asked
    // after the socket has signalled its outcome.
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                     &size) != 0)
        return WSAGetLastError();
    return error;
}

// Winsock's SO_REUSEADDR would let another program take the port from under us; without it a
// port that a closed connection left behind is served again all the same.
int listen(qintptr socket, const Address &address, int backlog)
{
    // Has to come before bind; it leaves the IPv4 side of the port free for a listener of its own.
    if (family(address) == AF_INET6)
        setOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    // listen is skipped when bind fails, so the code returned belongs to the call that failed.
    if (::bind(handle(socket), socketAddress(address), int(address.size())) != 0 ||
        ::listen(handle(socket), backlog) != 0)
        return WSAGetLastError();
    return 0;
}

Address localAddress(qintptr socket)
{
    sockaddr_storage bound{};
    // Goes in as the room available and comes back as the length used, so the Address holds no
    // padding from the larger storage.
    int size = sizeof bound;
    if (::getsockname(handle(socket), reinterpret_cast<sockaddr *>(&bound), &size) != 0)
        return Address();
    return Address(reinterpret_cast<const char *>(&bound), size);
}

// An accepted socket takes the listener's non-blocking mode and its event selection, which is
// set afresh for it when it is watched.
qintptr accept(qintptr listener, Address *peer, int *error)
{
    sockaddr_storage from{};
    int size = sizeof from;
    const SOCKET socket = ::accept(handle(listener), reinterpret_cast<sockaddr *>(&from), &size);
    // A client that has already gone shows up as WSAECONNRESET and is treated like an empty queue:
    // Invalid with *error 0, so the listener carries on.
    const int code = socket == INVALID_SOCKET ? WSAGetLastError() : 0;
    *error = code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAECONNRESET ? 0 : code;
    if (socket == INVALID_SOCKET)
        return Invalid;
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    // accept has no flag for this, so inheritance is switched off afterwards; a child holding the
    // handle would keep the connection open after close.
    SetHandleInformation(HANDLE(socket), HANDLE_FLAG_INHERIT, 0);
    *peer = Address(reinterpret_cast<const char *>(&from), size);
    return qintptr(socket);
}

qint64 receive(qintptr socket, char *data, qint64 maxSize, int *error)
{
    // Winsock takes an int length. A request of 3 GiB would not fit, so it is cut to 1 << 30 bytes
    // and the caller comes back for more.
    const int count = ::recv(handle(socket), data, int(qMin<qint64>(maxSize, 1 << 30)), 0);
    const int code = count == SOCKET_ERROR ? WSAGetLastError() : 0;
    *error = code == WSAEWOULDBLOCK || code == WSAENOBUFS ? 0 : code;
    if (count > 0)
        return count;
    // A count of 0 is the peer's orderly end and gives -1 with *error 0. Only a passing shortage
    // gives 0, so maxSize must be above 0.
    return count == SOCKET_ERROR && *error == 0 ? 0 : -1;
}

qint64 send(qintptr socket, const char *data, qint64 size, int *error)
{
    // Capped like receive. The count may fall short of size, and the caller sends the rest later.
    const int count = ::send(handle(socket), data, int(qMin<qint64>(size, 1 << 30)), 0);
    const int code = count == SOCKET_ERROR ? WSAGetLastError() : 0;
    *error = code == WSAEWOULDBLOCK || code == WSAENOBUFS ? 0 : code;
    if (count != SOCKET_ERROR)
        return count;
    return *error == 0 ? 0 : -1;
}

// Windows before 10 1709, and Wine, may refuse the options one by one; their older call sets
// the idle time and interval, with the system's own count of probes.
void tune(qintptr socket)
{
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    // The chain stops at the first refusal, and the older call then sets idle time and interval
    // afresh, whichever had been taken.
    if (setOption(socket, IPPROTO_TCP, OptionKeepIdle, KeepIdleS) &&
        setOption(socket, IPPROTO_TCP, OptionKeepInterval, KeepIntervalS) &&
        setOption(socket, IPPROTO_TCP, OptionKeepCount, KeepCount))
        return;
    // This structure counts in milliseconds, the options above in seconds: 15 s becomes 15000 and
    // 5 s becomes 5000.
    tcp_keepalive values{1, KeepIdleS * 1000, KeepIntervalS * 1000};
    DWORD returned = 0;
    WSAIoctl(handle(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
             nullptr, nullptr);
}

// Gives the value that stands for unknown, so callers must be able to do without the figure.
qint64 unacknowledged(qintptr)
{
    return -1;
}

void close(qintptr socket)
{
    // Winsock sockets are released by closesocket; Invalid is let through, so a failed open needs
    // no special case.
    if (socket != Invalid)
        closesocket(handle(socket));
}

Fault classify(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return Fault::Refused;
    case WSAETIMEDOUT:
        return Fault::TimedOut;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
        return Fault::Unreachable;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    // Sending on a socket whose sending side was shut down counts as a connection that is gone.
    case WSAESHUTDOWN:
        return Fault::Reset;
    case WSAEADDRINUSE:
        return Fault::InUse;
    case WSAEADDRNOTAVAIL:
        return Fault::NotLocal;
    case WSAEACCES:
        return Fault::Denied;
    case WSAEMFILE:
        return Fault::TooManyOpen;
    default:
        return Fault::Other;
    }
}

QString reason(int error)
{
    return qt_error_string(error);
}

} // namespace TcpSystem
