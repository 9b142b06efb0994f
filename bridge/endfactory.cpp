#include "endfactory.h"
#include "serialport.h"

std::unique_ptr<DeviceEnd> EndFactory::makeDevice(const QString &name, const PortSettings &settings)
{
    return std::make_unique<SerialPort>(name, settings, SerialPort::EventDriven);
}
