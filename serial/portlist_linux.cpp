#include "portlist.h"
#include "serialplatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const char DefaultSysfs[] = "/sys";
const char DefaultDevices[] = "/dev";
const char TtyClass[] = "class/tty";
const char ById[] = "serial/by-id";
const char SerialCoreBus[] = "/bus/serial-base";
constexpr qint64 AttributeLimit = 256;
constexpr int Hexadecimal = 16;

struct Directories
{
    QString sysfs = QString::fromLatin1(DefaultSysfs);
    QString devices = QString::fromLatin1(DefaultDevices);
};

Directories &directories()
{
    static Directories where;
    return where;
}

// Reading an attribute asks the driver for what it already knows; the device stays closed.
QString attribute(const QString &directory, const QString &name)
{
    QFile file(QDir(directory).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(AttributeLimit)).trimmed();
}

// A virtual console or a pseudo-terminal has no device behind it. The serial core reads type 0
// for a port where the driver found no UART, as the 8250 driver does for every ttyS it reserves
// beyond the machine's own.
bool isSerialPort(const QString &tty)
{
    const QFileInfo device(QDir(tty).filePath(QStringLiteral("device")));
    return device.exists() && attribute(tty, QStringLiteral("type")) != QLatin1String("0");
}

// A port sits under its USB interface and the interface under the device, which alone carries
// the vendor's and the product's ids.
QString usbDevice(const QString &tty)
{
    const QString top = QFileInfo(directories().sysfs).canonicalFilePath();
    QString path = QFileInfo(QDir(tty).filePath(QStringLiteral("device"))).canonicalFilePath();
    while (path.startsWith(top + QLatin1Char('/'))) {
        if (QFileInfo::exists(path + QStringLiteral("/idVendor")))
            return path;
        path = QFileInfo(path).path();
    }
    return QString();
}

// Since Linux 6.5 a UART's tty hangs below a port and a controller of the serial core's own bus,
// whose drivers ("port", "ctrl") say nothing of the hardware: the device above them does.
QString driverOf(const QString &tty)
{
    QString device = QFileInfo(QDir(tty).filePath(QStringLiteral("device"))).canonicalFilePath();
    while (!device.isEmpty() && QFileInfo(device + QStringLiteral("/subsystem"))
                                    .canonicalFilePath()
                                    .endsWith(QLatin1String(SerialCoreBus)))
        device = QFileInfo(device).path();
    return QFileInfo(device + QStringLiteral("/driver"))
        .canonicalFilePath()
        .section(QLatin1Char('/'), -1);
}

QString byIdPath(const QString &device)
{
    const QDir byId(QDir(directories().devices).filePath(QLatin1String(ById)));
    const QString target = QFileInfo(device).canonicalFilePath();
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (!target.isEmpty() && link.canonicalFilePath() == target)
            return link.filePath();
    }
    return QString();
}

void readUsb(const QString &usb, PortList::Port &port)
{
    port.vendorId = attribute(usb, QStringLiteral("idVendor")).toUShort(nullptr, Hexadecimal);
    port.productId = attribute(usb, QStringLiteral("idProduct")).toUShort(nullptr, Hexadecimal);
    port.serialNumber = attribute(usb, QStringLiteral("serial"));
    port.manufacturer = attribute(usb, QStringLiteral("manufacturer"));
    port.description = attribute(usb, QStringLiteral("product"));
}

PortList::Port portOf(const QString &tty)
{
    PortList::Port port;
    port.device = QDir(directories().devices).filePath(QFileInfo(tty).fileName());
    port.byIdPath = byIdPath(port.device);
    const QString usb = usbDevice(tty);
    if (!usb.isEmpty())
        readUsb(usb, port);
    // A port not on USB, or an adapter that does not name itself, is told by its driver.
    if (port.description.isEmpty())
        port.description = driverOf(tty);
    return port;
}

// ttyS2 before ttyS10: the number at the end counts, not its digits.
bool byName(const PortList::Port &a, const PortList::Port &b)
{
    static const QRegularExpression numbered(QStringLiteral("^(.*?)(\\d*)$"));
    const QRegularExpressionMatch left = numbered.match(a.device);
    const QRegularExpressionMatch right = numbered.match(b.device);
    if (left.captured(1) != right.captured(1))
        return left.captured(1) < right.captured(1);
    return left.captured(2).toULongLong() < right.captured(2).toULongLong();
}

} // namespace

QList<PortList::Port> PortList::available()
{
    const QDir ttys(QDir(directories().sysfs).filePath(QLatin1String(TtyClass)));
    QList<Port> ports;
    for (const QString &name : ttys.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString tty = ttys.filePath(name);
        if (isSerialPort(tty))
            ports.append(portOf(tty));
    }
    std::sort(ports.begin(), ports.end(), byName);
    return ports;
}

// COM1 may be an alias of the very adapter that is listed under its own name too.
QList<PortList::Port> PortList::notReachedBy(const QStringList &portNames)
{
    QSet<QString> reached;
    for (const QString &name : portNames)
        reached.insert(QFileInfo(SerialPlatform::systemLocation(name)).canonicalFilePath());
    reached.remove(QString());
    QList<Port> ports = available();
    ports.removeIf([&reached](const Port &port) {
        return reached.contains(QFileInfo(port.device).canonicalFilePath());
    });
    return ports;
}

void PortList::setSystemDirectories(const QString &sysfs, const QString &devices)
{
    directories().sysfs = sysfs.isEmpty() ? QString::fromLatin1(DefaultSysfs) : sysfs;
    directories().devices = devices.isEmpty() ? QString::fromLatin1(DefaultDevices) : devices;
}
