#include "devicecheck.h"

DeviceCheck::DeviceCheck(const QString &deviceFile)
    : hold(SerialPlatform::checkDevice(deviceFile))
{
}

DeviceCheck::~DeviceCheck()
{
    SerialPlatform::releaseProbe(hold);
}
