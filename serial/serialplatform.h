#ifndef SERIALPLATFORM_H
#define SERIALPLATFORM_H

#include "linesettings.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <cstdint>

// What the serial adapter does differently on each system: which device a port name opens,
// whether another program holds that device, why it did not open, what its close does to the
// modem lines, how a device that went away shows itself, and how a UART is asked for its longer
// stop bit with 5 data bits.
namespace SerialPlatform {

// Wide enough for a file descriptor and for a Windows HANDLE alike.
using Handle = std::intptr_t;
constexpr Handle InvalidHandle = -1;

// "COMn" as it is found on this machine. On Linux a name with a "/" is a path, taken from the
// working directory where it is relative; a bare name is a device in /dev, or one in the working
// directory where /dev has none of that name.
QString systemLocation(const QString &portName);
// Where systemLocation() looks for devices; only tests point it away from the system's place,
// and an empty directory restores that. Windows opens its port names as they are and ignores it.
void setDeviceDirectory(const QString &directory);
// The device itself that a location names, which QtSerialPort is given to open.
QString deviceFile(const QString &location);

// Whether the device may be opened now, found out before QtSerialPort opens it.
struct DeviceHold
{
    // Why it may not (another program holds it, or it is no serial line), in a few words for the
    // user; empty when it may.
    QString refusal;
    // What was taken over from programs that have ended, each said once.
    QStringList notices;
    // Left open until QtSerialPort has opened the device too; releaseProbe() closes it.
    Handle probe = InvalidHandle;
};
DeviceHold checkDevice(const QString &device);
void releaseProbe(DeviceHold &hold);
// Takes the device that QtSerialPort has opened for this program alone, in the way that other
// programs look for (flock() on Linux). Empty, or who holds it after all.
QString lockDevice(Handle handle, const QString &device);
// Why QtSerialPort could not open the device, in a few words for the user; empty when the
// system does not tell.
QString openFailure(const QString &device);

// Which process holds the device, "process 1234 (picocom)", as its lock, its lock file or its
// descriptors tell, found without opening it; empty where the system does not tell.
QString holderOf(const QString &device);

// The device's hang-up on close (HUPCL on Linux) is turned off before QtSerialPort opens it, so
// that the modem lines stay as they were set when the port closes. A device that cannot be
// opened is left to QtSerialPort's open to say so.
void keepLinesAtClose(const QString &device);

// Holds the open port's line in break, or lets it go: empty, or why not. Linux fails the request
// when a signal comes while it waits for the output to drain, and it is asked again.
QString setBreak(QSerialPort &port, bool on);

// The data bits, parity, stop bits and flow control that the open device runs with, as its driver
// holds them once it took the settings, into line; the rate is LineRate's. False where the device
// does not tell.
bool readLine(Handle handle, LineSettings *line);

// Hands bytes to the open device's driver now, without waiting: how many it took, 0 where it
// takes none now or cannot be written this way, and then QtSerialPort queues them as ever and
// reports what went wrong.
qint64 writeAtOnce(Handle handle, const char *data, qint64 size);

// Whether the error QtSerialPort just reported on the open port means that its device went away.
bool deviceGone(const QSerialPort &port, QSerialPort::SerialPortError error);

// What a UART sends for the "1.5" and "2" stop-bit settings with 5 data bits, 1.5 stop bits, is
// asked for in different words on each system.
QSerialPort::StopBits longStopBitsWithFiveDataBits();

} // namespace SerialPlatform

#endif // SERIALPLATFORM_H
