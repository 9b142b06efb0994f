/*
 * Passes bytes unchanged both ways, since a raw TCP stream carries nothing but data: settings can
 * only be warned about, and a break is refused with the reason.
 */
#include "tcpdevice.h"

TcpDevice::TcpDevice(const NetAddress &address, const PortSettings &settings, QObject *parent)
    : NetDevice(address, settings, parent)
{
}

void TcpDevice::begin()
{
    warn(QStringLiteral("a raw TCP port keeps the settings the server gives it; the chosen %1 are "
                        "not sent (rfc2217:// sends them to a server that takes them)")
             .arg(chosen.summary()));
    // With nothing to negotiate, the device is ready as soon as begin() runs.
    becomeReady();
}

void TcpDevice::receive(const QByteArray &bytes, QByteArray *data)
{
    data->append(bytes);
}

QByteArray TcpDevice::encode(const char *data, qint64 size) const
{
    return QByteArray(data, size);
}

QString TcpDevice::sendBreak(int)
{
    return QStringLiteral("a raw TCP port cannot send a break: use rfc2217:// with a server that "
                          "offers RFC 2217");
}
