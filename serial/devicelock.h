#ifndef DEVICELOCK_H
#define DEVICELOCK_H

#include <QString>

// Whether another program holds a serial device, asked before QtSerialPort
// opens it. QtSerialPort alone lets root through a terminal's exclusive mode
// (TIOCEXCL) and deletes as stale the lock files that other programs write,
// so that it would open a device another program is using.
//
// It keeps the device open while it lives, until QtSerialPort has opened it
// too: closed any earlier, the probe's close would be the device's last and
// drop DTR (HUPCL) just before the port raises it again, a pulse that resets
// many boards.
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

private:
    QString checkExclusiveMode(const QString &deviceFile);

    QString holder;
    int probe = -1;
};

#endif // DEVICELOCK_H
