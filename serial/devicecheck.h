#ifndef DEVICECHECK_H
#define DEVICECHECK_H

#include "serialplatform.h"

#include <QString>

// Whether another program holds a serial device, asked before QtSerialPort
// opens it, in whatever way the system tells; a hold of a program that has
// ended is taken over.
//
// It may keep the device open while it lives, until QtSerialPort has opened it
// too: closed any earlier, the probe's close would be the device's last and
// drop DTR (HUPCL) just before the port raises it again, a pulse that resets
// many boards.
class DeviceCheck
{
public:
    explicit DeviceCheck(const QString &deviceFile);
    ~DeviceCheck();
    DeviceCheck(const DeviceCheck &) = delete;
    DeviceCheck &operator=(const DeviceCheck &) = delete;

    bool isRefused() const { return !hold.refusal.isEmpty(); }
    // Why the device may not be opened, in a few words for the user; empty when it may.
    QString refusal() const { return hold.refusal; }
    // What was taken over from programs that have ended.
    QStringList notices() const { return hold.notices; }

private:
    SerialPlatform::DeviceHold hold;
};

#endif // DEVICECHECK_H
