#include "serialplatform.h"

namespace SerialPlatform {

// "COM1" is the system's own name for the port; QtSerialPort opens it as it is.
QString systemLocation(const QString &portName)
{
    return portName;
}

void setDeviceDirectory(const QString &) {}

QString deviceFile(const QString &location)
{
    return location;
}

// Windows opens a COM port for one handle only: while another program holds the port,
// QtSerialPort's own open is refused, so there is nothing to find out first.
DeviceHold checkDevice(const QString &)
{
    return DeviceHold();
}

void releaseProbe(DeviceHold &) {}

// QtSerialPort reports an unplugged adapter, and a port whose driver has stopped, as a resource
// error; a full output queue is a write error.
bool deviceGone(const QSerialPort &, QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError;
}

// Windows drivers refuse two stop bits with 5 data bits and take 1.5 instead.
QSerialPort::StopBits longStopBitsWithFiveDataBits()
{
    return QSerialPort::OneAndHalfStop;
}

} // namespace SerialPlatform
