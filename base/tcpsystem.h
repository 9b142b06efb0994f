#ifndef TCPSYSTEM_H
#define TCPSYSTEM_H

#include <QByteArray>
#include <QList>
#include <QString>

// The system's TCP sockets, one file per platform: POSIX sockets or Winsock. Every socket made
// here is non-blocking and not inherited by programs we start; nothing here waits, except
// resolve(), which must run off the event loop's thread. Errors are the system's own codes
// (errno, or WSAGetLastError()), put in words by describe().
namespace TcpSystem {

constexpr qintptr Invalid = -1;
// A socket address as the system holds it (a sockaddr_in or sockaddr_in6).
using Address = QByteArray;

// What a failed call was doing, so that its words fit.
enum class Step { Connect, Transfer, Listen, Accept };
// The causes a user can act on; anything else is told in the system's own words.
enum class Fault {
    Other,
    Refused,
    TimedOut,
    Unreachable,
    Reset,
    InUse,
    NotLocal,
    Denied,
    TooManyOpen
};

// The addresses of host for port, IPv4 and IPv6, as the system orders them. May wait for the
// name service, unless numericOnly, which takes IP addresses alone and asks no one. Empty with
// why in *problem when none is found.
QList<Address> resolve(const QString &host, quint16 port, bool numericOnly, QString *problem);
// "127.0.0.1", "::1"; empty and 0 for what is not an IP address.
QString hostOf(const Address &address);
quint16 portOf(const Address &address);
bool isLoopback(const Address &address);

// A socket for the address's family; Invalid with the code in *error.
qintptr open(const Address &address, int *error);
// 0 when connected at once, InProgress when it goes on (writable once answered), else the code.
constexpr int InProgress = -1;
int startConnect(qintptr socket, const Address &address);
// How the connect ended, once the socket is writable: 0 connected, else the code.
int connectResult(qintptr socket);
// Bound with SO_REUSEADDR (so that a port left in TIME_WAIT can be served again at once), v6
// sockets to v6 alone; 0 or the code.
int listen(qintptr socket, const Address &address, int backlog);
Address localAddress(qintptr socket);
// The next waiting connection, or Invalid: with *error 0 when none waits.
qintptr accept(qintptr listener, Address *peer, int *error);
// Bytes read (> 0), 0 when none have arrived, -1 at the end of the stream (*error 0) or when it
// failed (*error the code).
qint64 receive(qintptr socket, char *data, qint64 maxSize, int *error);
// What the system took now, maybe 0; -1 with the code in *error. A peer that went away never
// raises a signal.
qint64 send(qintptr socket, const char *data, qint64 size, int *error);
// No Nagle delay, and keepalive probes that notice a vanished peer within a minute, with or
// without unacknowledged data.
void tune(qintptr socket);
// Written and not yet acknowledged by the peer; -1 where the system does not tell.
qint64 unacknowledged(qintptr socket);
void close(qintptr socket);

Fault classify(int error);
// The system's own words for a code.
QString reason(int error);

// For users: "127.0.0.1:5555", "[::1]:5555", "host.example:5555"; addressText() is empty for
// what is not an IP address.
QString hostPort(const QString &host, quint16 port);
QString addressText(const Address &address);
// What failed and, where the user can act on it, what to do; where is the peer's hostPort(), or
// listenedAt() of the address served.
QString describe(int error, Step step, const QString &where);
// "port 5555 of 127.0.0.1"
QString listenedAt(const QString &host, quint16 port);

} // namespace TcpSystem

#endif // TCPSYSTEM_H
