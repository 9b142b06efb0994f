/*
 * Runs socat as a child that either listens on a TCP port or connects from a fixed one, and finds
 * free ports. The two factories build socat's address text and hand the caller an object to
 * delete. Readiness is read from the output of ss, asked again and again up to WaitMs: server()
 * looks for a listener, awaitConnected() for an established connection on localPort. Output
 * gathers in received across calls to receive().
 */
#include "socattcp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString bracketed(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
}

} // namespace

SocatTcp::SocatTcp(const QString &address, quint16 port)
    : localPort(port)
{
    process.start(QStringLiteral("socat"),
                  {QStringLiteral("-b65536"), QStringLiteral("-"), address});
    process.waitForStarted(WaitMs);
}

SocatTcp *SocatTcp::server(const QString &host, quint16 port)
{
    const QString kind =
        host.contains(QLatin1Char(':')) ? QStringLiteral("TCP6") : QStringLiteral("TCP4");
    // For ::1 and 5000 the address is TCP6-LISTEN:5000,bind=[::1],reuseaddr.
    auto *socat = new SocatTcp(
        QStringLiteral("%1-LISTEN:%2,bind=%3,reuseaddr").arg(kind).arg(port).arg(bracketed(host)),
        port);
    // Listening before anyone is told to connect.
    QElapsedTimer clock;
    clock.start();
    // When WaitMs runs out, the object is returned all the same, without a listener having been
    // seen.
    while (!clock.hasExpired(WaitMs)) {
        QProcess ss;
        ss.start(QStringLiteral("ss"),
                 {QStringLiteral("-ltnH"), QStringLiteral("( sport = :%1 )").arg(port)});
        ss.waitForFinished(WaitMs);
        if (!ss.readAllStandardOutput().trimmed().isEmpty())
            break;
        QThread::msleep(20);
    }
    return socat;
}

SocatTcp *SocatTcp::client(const QString &host, quint16 port, quint16 fromPort)
{
    const QString kind =
        host.contains(QLatin1Char(':')) ? QStringLiteral("TCP6") : QStringLiteral("TCP4");
    return new SocatTcp(QStringLiteral("%1:%2:%3,bind=%4,sourceport=%5,reuseaddr")
                            .arg(kind, bracketed(host))
                            .arg(port)
                            .arg(bracketed(host))
                            .arg(fromPort),
                        fromPort);
}

SocatTcp::~SocatTcp()
{
    process.kill();
    process.waitForFinished(WaitMs);
}

QByteArray SocatTcp::receive(qsizetype count)
{
    QElapsedTimer clock;
    clock.start();
    while (received.size() < count && !clock.hasExpired(WaitMs) &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(10);
        received += process.readAllStandardOutput();
        QCoreApplication::processEvents();
    }
    // Output that came between the last read and the end of socat is still buffered.
    received += process.readAllStandardOutput();
    return received;
}

bool SocatTcp::hasEnded()
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && !clock.hasExpired(WaitMs))
        process.waitForFinished(10);
    return process.state() == QProcess::NotRunning;
}

bool SocatTcp::awaitConnected()
{
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(WaitMs)) {
        QProcess ss;
        // Matching the local port serves both roles: a connection accepted by a listener keeps the
        // listening port, and a client is bound to fromPort.
        ss.start(QStringLiteral("ss"),
                 {QStringLiteral("-tnH"), QStringLiteral("state"), QStringLiteral("established"),
                  QStringLiteral("( sport = :%1 )").arg(localPort)});
        ss.waitForFinished(WaitMs);
        if (!ss.readAllStandardOutput().trimmed().isEmpty())
            return true;
        QThread::msleep(20);
    }
    return false;
}

quint16 freePort(const QString &host)
{
    const bool six = host.contains(QLatin1Char(':'));
    const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0, for which bind() has the kernel choose a free one; getsockname()
    // then reads it back.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (six) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, host.toLatin1().constData(), &in6->sin6_addr);
        size = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        ::inet_pton(AF_INET, host.toLatin1().constData(), &in4->sin_addr);
        size = sizeof(sockaddr_in);
    }
    // Stays 0 when the socket, the bind or getsockname() fails.
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(six ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    // Nothing holds the port after this, so another program may take it before the caller does.
    if (fd >= 0)
        ::close(fd);
    return port;
}
