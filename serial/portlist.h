#ifndef PORTLIST_H
#define PORTLIST_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The serial devices the system has now, found without opening any of them: opening a port to
// ask what it is raises DTR on its line, and one of them may be the machine's console.
class PortList
{
public:
    struct Port
    {
        // The device file, such as /dev/ttyUSB0 or COM3.
        QString device;
        // A name udev gives an adapter after what it is, which stays with it whatever order the
        // adapters were plugged in; empty where there is none.
        QString byIdPath;
        QString description;
        // Zero for a port that is not on USB.
        quint16 vendorId = 0;
        quint16 productId = 0;
        QString serialNumber;
        QString manufacturer;

        // What to give --port to reach this device again next time.
        QString name() const { return byIdPath.isEmpty() ? device : byIdPath; }
    };

    // In the order of their names, ttyS2 before ttyS10.
    static QList<Port> available();
    // Those of available() that none of portNames reaches already, under whatever name.
    static QList<Port> notReachedBy(const QStringList &portNames);

    // Only tests point these away from /sys and /dev; empty ones restore them. Windows, which
    // asks its own registry, ignores them.
    static void setSystemDirectories(const QString &sysfs, const QString &devices);
};

#endif // PORTLIST_H
