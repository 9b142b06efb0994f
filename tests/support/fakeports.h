#ifndef FAKEPORTS_H
#define FAKEPORTS_H

#include <QString>
#include <QTemporaryDir>

// A sysfs and a /dev with the ports a test makes, laid out as Linux lays out its own, in a
// private temporary directory; PortList::setSystemDirectories() points the list at them.
//
// Each device file is a FIFO: opening one to read waits for a writer that never comes, so a list
// that opened a device to ask what it is would never return.
class FakePorts
{
public:
    // What a USB device says of itself.
    struct UsbDevice
    {
        QString vendorId;
        QString productId;
        QString serialNumber;
        QString manufacturer;
        QString product;
    };

    // An empty devices directory gives the ports one of their own.
    explicit FakePorts(const QString &devices = QString());

    bool isValid() const { return tempDir.isValid(); }
    QString sysfs() const;
    QString devices() const { return deviceDirectory; }

    // A port of a UART driver such as serial8250; an empty type leaves the attribute out.
    bool addUartPort(const QString &name, const QString &driver, const QString &type);
    // A UART port as Linux 6.5 and later lay it out, below the serial core's own bus.
    bool addSerialBasePort(const QString &name, const QString &driver, const QString &type);
    // cdc_acm makes its tty on the USB interface itself, the usb-serial drivers on a port of
    // their own under it.
    bool addUsbPort(const QString &name, const QString &driver, const UsbDevice &usb);
    // A virtual console or a pseudo-terminal: a tty with no device behind it.
    bool addVirtualTty(const QString &name);
    // A symbolic link to the device, as udev makes; path is relative to devices().
    bool addLink(const QString &path, const QString &name);
    // The port's device file becomes a link to a real device, such as a pseudo-terminal that
    // another program holds.
    bool standIn(const QString &name, const QString &device);
    // The tty and its device file go, as when an adapter is unplugged.
    bool removePort(const QString &name);

private:
    bool addTty(const QString &ttyDirectory, const QString &deviceDirectory, const QString &name);
    bool makeDirectory(const QString &path);
    bool writeAttribute(const QString &directory, const QString &name, const QString &value);
    bool linkDriver(const QString &deviceDirectory, const QString &bus, const QString &driver);

    QTemporaryDir tempDir;
    QString deviceDirectory;
    int usbDevices = 0;
};

#endif // FAKEPORTS_H
