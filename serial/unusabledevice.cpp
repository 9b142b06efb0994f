/*
 * Fails every open and read, and answers a break with the stored reason.
 */
#include "unusabledevice.h"

UnusableDevice::UnusableDevice(const QString &reason, QObject *parent)
    : DeviceEnd(parent)
    , reason(reason)
{
}

bool UnusableDevice::open(OpenMode)
{
    return false;
}

QString UnusableDevice::sendBreak(int)
{
    return reason;
}

qint64 UnusableDevice::readData(char *, qint64)
{
    // Signals an error; 0 would mean no data yet.
    return -1;
}

qint64 UnusableDevice::writeData(const char *, qint64 size)
{
    return size;
}
