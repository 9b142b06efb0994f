/*
 * Puts addresses and failures into words for the user. describe() has classify() sort the system's
 * code into a Fault, then asks the function for the step, since one cause reads differently while
 * connecting than in mid-transfer. An empty string from such a function means that it has no words
 * for the fault, and the system's own reason() is told instead.
 */
#include "tcpsystem.h"

namespace TcpSystem {

QString hostPort(const QString &host, quint16 port)
{
    // The brackets keep the address's colons apart from the port's: "fe80::1" and 4001 give
    // "[fe80::1]:4001". A colon is enough to tell, as neither names nor IPv4 addresses have one.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

QString addressText(const Address &address)
{
    const QString host = hostOf(address);
    // Without this test, what is not an IP address would read as ":0".
    return host.isEmpty() ? QString() : hostPort(host, portOf(address));
}

namespace {

QString connectWords(Fault fault, const QString &at)
{
    switch (fault) {
    case Fault::Refused:
        return QStringLiteral("connection refused by %1: nothing listens there").arg(at);
    case Fault::TimedOut:
        return QStringLiteral("no answer from %1").arg(at);
    case Fault::Unreachable:
        return QStringLiteral("no route to %1").arg(at);
    // A reset while connecting, for one, ends here and is told in the system's words.
    default:
        return QString();
    }
}

QString transferWords(Fault fault, const QString &at)
{
    switch (fault) {
    // Worded just as TcpSocket::gone() words an orderly end, so the user reads one message for
    // both.
    case Fault::Reset:
        return QStringLiteral("%1 closed the connection").arg(at);
    case Fault::TimedOut:
        return QStringLiteral("%1 stopped answering; the connection timed out").arg(at);
    case Fault::Unreachable:
        return QStringLiteral("no route to %1 any more").arg(at);
    default:
        return QString();
    }
}

QString listenWords(Fault fault, const QString &where)
{
    switch (fault) {
    case Fault::InUse:
        return QStringLiteral("%1 is in use by another program; stop it or choose another port")
            .arg(where);
    case Fault::NotLocal:
        return QStringLiteral("%1: not an address of this machine; serve one of its own")
            .arg(where);
    case Fault::Denied:
        return QStringLiteral("%1 may not be served by this user; choose a port above 1023")
            .arg(where);
    default:
        return QString();
    }
}

} // namespace

QString listenedAt(const QString &host, quint16 port)
{
    return QStringLiteral("port %1 of %2").arg(port).arg(host);
}

QString describe(int error, Step step, const QString &where)
{
    const Fault fault = classify(error);
    QString words;
    if (step == Step::Connect)
        words = connectWords(fault, where);
    else if (step == Step::Transfer)
        words = transferWords(fault, where);
    else if (step == Step::Listen)
        words = listenWords(fault, where);
    else if (fault == Fault::TooManyOpen)
        words = QStringLiteral("cannot take a connection at %1: too many files are open; close "
                               "some programs")
                    .arg(where);
    if (!words.isEmpty())
        return words;
    // Both values are filled in by one call, so a "%2" inside where stays as it is rather than
    // being taken for a place to fill.
    return QStringLiteral("%1: %2").arg(where, reason(error));
}

} // namespace TcpSystem
