#include "fakeports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char PlatformDevices[] = "devices/platform";
const char VirtualDevices[] = "devices/virtual";
const char UsbDevices[] = "devices/pci0000:00/0000:00:14.0/usb1";
const char AcmDriver[] = "cdc_acm";
constexpr mode_t DeviceMode = 0660;

// Relative, as sysfs and udev make them, so that the tree still holds together where a mount
// namespace puts it at /sys and /dev.
bool symlink(const QString &target, const QString &link)
{
    QFile::remove(link);
    const QString relative = QDir(QFileInfo(link).path()).relativeFilePath(target);
    return ::symlink(QFile::encodeName(relative).constData(),
                     QFile::encodeName(link).constData()) == 0;
}

} // namespace

FakePorts::FakePorts(const QString &devices)
    : deviceDirectory(devices.isEmpty() ? tempDir.filePath(QStringLiteral("dev")) : devices)
{
    makeDirectory(deviceDirectory);
    makeDirectory(tempDir.filePath(QStringLiteral("sys/class/tty")));
}

QString FakePorts::sysfs() const
{
    return tempDir.filePath(QStringLiteral("sys"));
}

bool FakePorts::makeDirectory(const QString &path)
{
    return QDir().mkpath(path);
}

bool FakePorts::writeAttribute(const QString &directory, const QString &name, const QString &value)
{
    QFile file(QDir(directory).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(value.toUtf8() + '\n') > 0;
}

bool FakePorts::linkDriver(const QString &deviceDirectory, const QString &bus,
                           const QString &driver)
{
    const QString drivers = sysfs() + QStringLiteral("/bus/%1/drivers/%2").arg(bus, driver);
    return makeDirectory(drivers) &&
           symlink(drivers, QDir(deviceDirectory).filePath(QStringLiteral("driver")));
}

// The class entry links to the tty's own directory, which links back to its device.
bool FakePorts::addTty(const QString &ttyDirectory, const QString &deviceDirectory,
                       const QString &name)
{
    const QString tty = QDir(ttyDirectory).filePath(name);
    const QByteArray device = QFile::encodeName(QDir(this->deviceDirectory).filePath(name));
    bool made = makeDirectory(tty) &&
                symlink(tty, sysfs() + QStringLiteral("/class/tty/") + name) &&
                (::mkfifo(device.constData(), DeviceMode) == 0 || errno == EEXIST);
    if (made && !deviceDirectory.isEmpty())
        made = symlink(deviceDirectory, QDir(tty).filePath(QStringLiteral("device")));
    return made;
}

bool FakePorts::addUartPort(const QString &name, const QString &driver, const QString &type)
{
    const QString device = QDir(sysfs()).filePath(QLatin1String(PlatformDevices) + '/' + driver);
    const QString tty = device + QStringLiteral("/tty");
    if (!makeDirectory(device) || !linkDriver(device, QStringLiteral("platform"), driver) ||
        !addTty(tty, device, name))
        return false;
    return type.isEmpty() || writeAttribute(QDir(tty).filePath(name), QStringLiteral("type"), type);
}

// Since Linux 6.5 the serial core puts a controller and a port of its own bus between the UART's
// device and its tty, with drivers named ctrl and port.
bool FakePorts::addSerialBasePort(const QString &name, const QString &driver, const QString &type)
{
    const QString device = QDir(sysfs()).filePath(QLatin1String(PlatformDevices) + '/' + driver);
    const QString controller = device + QStringLiteral("/%1:0").arg(driver);
    const QString port = controller + QStringLiteral("/%1:0.0").arg(driver);
    const QString tty = port + QStringLiteral("/tty");
    const QString bus = QStringLiteral("serial-base");
    bool made = makeDirectory(tty) && linkDriver(device, QStringLiteral("platform"), driver) &&
                linkDriver(controller, bus, QStringLiteral("ctrl")) &&
                linkDriver(port, bus, QStringLiteral("port")) && addTty(tty, port, name);
    for (const QString &member : {controller, port})
        made = made && symlink(sysfs() + QStringLiteral("/bus/") + bus,
                               QDir(member).filePath(QStringLiteral("subsystem")));
    return made && writeAttribute(QDir(tty).filePath(name), QStringLiteral("type"), type);
}

bool FakePorts::addUsbPort(const QString &name, const QString &driver, const UsbDevice &usb)
{
    ++usbDevices;
    const QString device =
        QDir(sysfs()).filePath(QLatin1String(UsbDevices)) + QStringLiteral("/1-%1").arg(usbDevices);
    const QString interface = device + QStringLiteral("/1-%1:1.0").arg(usbDevices);
    const bool acm = driver == QLatin1String(AcmDriver);
    const QString port = acm ? interface : interface + '/' + name;
    const QList<QPair<QString, QString>> attributes = {{"idVendor", usb.vendorId},
                                                       {"idProduct", usb.productId},
                                                       {"serial", usb.serialNumber},
                                                       {"manufacturer", usb.manufacturer},
                                                       {"product", usb.product}};
    const QString bus = acm ? QStringLiteral("usb") : QStringLiteral("usb-serial");
    bool made = makeDirectory(port) && linkDriver(port, bus, driver) &&
                addTty(port + QStringLiteral("/tty"), port, name);
    for (const auto &attribute : attributes) {
        if (!attribute.second.isEmpty())
            made = made && writeAttribute(device, attribute.first, attribute.second);
    }
    return made;
}

bool FakePorts::addVirtualTty(const QString &name)
{
    return addTty(QDir(sysfs()).filePath(QLatin1String(VirtualDevices) + "/tty"), QString(), name);
}

bool FakePorts::addLink(const QString &path, const QString &name)
{
    const QString link = QDir(deviceDirectory).filePath(path);
    return makeDirectory(QFileInfo(link).path()) &&
           symlink(QDir(deviceDirectory).filePath(name), link);
}

bool FakePorts::standIn(const QString &name, const QString &device)
{
    const QString file = QDir(deviceDirectory).filePath(name);
    return QFile::remove(file) && QFile::link(device, file);
}

bool FakePorts::removePort(const QString &name)
{
    return QFile::remove(sysfs() + QStringLiteral("/class/tty/") + name) &&
           QFile::remove(QDir(deviceDirectory).filePath(name));
}
