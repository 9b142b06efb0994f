#include "portlist.h"

#include <QSerialPortInfo>

// Windows keeps what it knows of each port in its device registry, where QSerialPortInfo reads
// it; no port is opened to ask.
QList<PortList::Port> PortList::available()
{
    QList<Port> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        Port port;
        port.device = info.portName();
        port.description = info.description();
        port.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        port.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        port.serialNumber = info.serialNumber();
        port.manufacturer = info.manufacturer();
        ports.append(port);
    }
    return ports;
}

// A COM name is the port's only name here, in any case.
QList<PortList::Port> PortList::notReachedBy(const QStringList &portNames)
{
    QList<Port> ports = available();
    ports.removeIf([&portNames](const Port &port) {
        return portNames.contains(port.device, Qt::CaseInsensitive);
    });
    return ports;
}

void PortList::setSystemDirectories(const QString &, const QString &) {}
