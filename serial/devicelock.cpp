#include "devicelock.h"

DeviceLock::DeviceLock(const QString &deviceFile)
    : hold(SerialPlatform::checkDevice(deviceFile))
{
}

DeviceLock::~DeviceLock()
{
    SerialPlatform::releaseProbe(hold);
}
