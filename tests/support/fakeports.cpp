#include "fakeports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace {

const char PlatformDevices[] = "devices/platform";
const char VirtualDevices[] = "devices/virtual";
const char UsbDevices[] = "devices/pci0000:00/0000:00:14.0/usb1";
const char AcmDriver[] = "cdc_acm";
constexpr mode_t DeviceMode = 0660;

bool symlink(const QString &target, const QString &link)
{
    QFile::remove(link);
    return QFile::link(target, link);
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

bool FakePorts::removePort(const QString &name)
{
    return QFile::remove(sysfs() + QStringLiteral("/class/tty/") + name) &&
           QFile::remove(QDir(deviceDirectory).filePath(name));
}
