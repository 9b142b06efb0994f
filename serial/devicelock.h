#ifndef DEVICELOCK_H
#define DEVICELOCK_H

#include <QString>
#include <QStringList>

// Whether another program holds a serial device, asked before QtSerialPort
// opens it. QtSerialPort alone lets root through a terminal's exclusive mode
// (TIOCEXCL) and takes any lock file that it did not write itself for stale,
// deleting it, so that it would open a device another program is using.
//
// While it lives it keeps the device open, so that the opener's failure or
// success is never followed by this probe's close being the device's last:
// a last close drops DTR (HUPCL), which resets many boards.
class DeviceLock
{
public:
    explicit DeviceLock(const QString &deviceFile);
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    bool isHeld() const { return !holder.isEmpty(); }
    // Who holds the device, for a warning; empty when it is free.
    QString heldBy() const { return holder; }

    // The UUCP-style lock files of the device, under the name QtSerialPort
    // gives them, in each directory where programs look for them.
    static QStringList lockFilePaths(const QString &deviceFile);

private:
    QString checkExclusiveMode(const QString &deviceFile);

    QString holder;
    int probe = -1;
};

#endif // DEVICELOCK_H
