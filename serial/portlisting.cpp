/*
 * Builds the listing as text: lines() takes the ports in PortList's order and asks who holds each,
 * and line() joins the six fields with tabs.
 */
#include "portlisting.h"
#include "serialplatform.h"
#include "systemtext.h"

namespace {

const QString Unknown = QStringLiteral("-");
constexpr int IdDigits = 4;
constexpr int Hexadecimal = 16;

// A USB product's strings come from the device: none of them may break the line or its fields.
QString field(const QString &text)
{
    // An empty field becomes "-", so the columns after it keep their places.
    return text.isEmpty() ? Unknown : SystemText::printable(text);
}

QString usbIds(const PortList::Port &port)
{
    if (port.vendorId == 0 && port.productId == 0)
        return Unknown;
    // Padded to four hexadecimal digits: ids 1027 and 24577 give "0403:6001".
    return QStringLiteral("%1:%2")
        .arg(port.vendorId, IdDigits, Hexadecimal, QLatin1Char('0'))
        .arg(port.productId, IdDigits, Hexadecimal, QLatin1Char('0'));
}

} // namespace

namespace PortListing {

QString line(const PortList::Port &port, const QString &holder)
{
    // Left empty without a holder, so that field() turns it into "-".
    const QString held = holder.isEmpty() ? QString() : QStringLiteral("in use by ") + holder;
    return QStringList{field(port.name()), field(port.device),       field(port.description),
                       usbIds(port),       field(port.serialNumber), field(held)}
        .join(QLatin1Char('\t'));
}

QStringList lines()
{
    QStringList listed;
    for (const PortList::Port &port : PortList::available())
        listed << line(port, SerialPlatform::holderOf(port.device));
    return listed;
}

} // namespace PortListing
