#include "netaddress.h"

#include <QRegularExpression>

namespace {

const QLatin1String Separator("://");

// A name as DNS takes it, or an IPv4 address: letters, digits, dots, hyphens and underscores.
bool isHostName(const QString &host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_.-]{0,252})$"));
    return name.match(host).hasMatch() && !host.contains(QLatin1String(".."));
}

// Hexadecimal groups and colons, with an IPv4 address at the end allowed; whether it is a real
// address is the system's to say.
bool isIpv6(const QString &host)
{
    static const QRegularExpression address(QStringLiteral("^[0-9A-Fa-f:.]{2,45}$"));
    return host.contains(QLatin1Char(':')) && address.match(host).hasMatch();
}

QString hostProblem(const QString &host, bool bracketed)
{
    if (bracketed ? isIpv6(host) : isHostName(host))
        return QString();
    if (bracketed)
        return QStringLiteral("[%1] is no IPv6 address").arg(host);
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("%1 looks like an IPv6 address: put it in brackets, as [%1]")
            .arg(host);
    return QStringLiteral("%1 is no host name or address").arg(host);
}

} // namespace

QString NetAddress::toString() const
{
    // The brackets keep the colons of an IPv6 address apart from the one before the port: ::1 with
    // port 5000 ends in [::1]:5000, the form parse() reads.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3").arg(scheme, shown).arg(port);
}

bool NetAddress::isUrl(const QString &text)
{
    return text.contains(Separator);
}

NetAddress NetAddress::parse(const QString &text, const QStringList &schemes, QString *problem)
{
    NetAddress address;
    const qsizetype separator = text.indexOf(Separator);
    // Lowered before the lookup, so the names in schemes must be lower case themselves.
    address.scheme = text.left(separator).toLower();
    const QString wanted = schemes.join(QLatin1String("://, ")) + Separator;
    if (separator <= 0 || !schemes.contains(address.scheme)) {
        *problem = QStringLiteral("%1: the URL's scheme must be one of %2").arg(text, wanted);
        return address;
    }
    // An unbracketed host may hold colons here, so that ::1:5000 splits into ::1 and 5000 and gets
    // as far as hostProblem(), which advises brackets. Five digits at most cannot overflow
    // toInt(); 70000 still matches and is refused by the range check.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([^\\]/]*)\\]|([^\\[\\]/]*)):([0-9]{1,5})$"));
    const QString rest = text.mid(separator + Separator.size());
    const QRegularExpressionMatch match = form.match(rest);
    if (!match.hasMatch()) {
        *problem = QStringLiteral("%1 is no URL %2HOST:PORT").arg(text, address.scheme + Separator);
        return address;
    }
    const bool bracketed = rest.startsWith(QLatin1Char('['));
    address.host = bracketed ? match.captured(1) : match.captured(2);
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535) {
        *problem = QStringLiteral("%1: the port must be 1 to 65535").arg(text);
        return address;
    }
    address.port = quint16(port);
    const bool leftOut = address.host.isEmpty() && !bracketed;
    *problem = leftOut ? QString() : hostProblem(address.host, bracketed);
    if (!problem->isEmpty())
        *problem = QStringLiteral("%1: %2").arg(text, *problem);
    return address;
}
