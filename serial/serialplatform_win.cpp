#include "serialplatform.h"

#include <windows.h>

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

// The port's handle is this program's alone already.
QString lockDevice(Handle, const QString &)
{
    return QString();
}

// Windows tells no holder of a COM port without opening it.
QString holderOf(const QString &)
{
    return QString();
}

// A Windows port has no hang-up flag: its driver decides what closing does to the lines.
void keepLinesAtClose(const QString &) {}

// QtSerialPort's errors run several causes together; the system's own error tells them apart.
// Windows lets one program at a time open a port and refuses the next with ERROR_ACCESS_DENIED.
QString openFailure(const QString &device)
{
    const QString devicePrefix = QStringLiteral("\\\\.\\");
    const QString path = device.startsWith(devicePrefix) ? device : devicePrefix + device;
    const HANDLE handle =
        CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return QString();
    }
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("access denied, most often because another program is using it");
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return QStringLiteral("in use by another program");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST:
        return QStringLiteral("not found");
    default:
        return QString();
    }
}

// SetCommBreak() does not wait for the output, and no signal interrupts it.
QString setBreak(QSerialPort &port, bool on)
{
    return port.setBreakEnabled(on) ? QString() : port.errorString();
}

// What the driver holds for the port once it took the settings: a driver that ignores one shows
// it here.
bool readLine(Handle handle, LineSettings *line)
{
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(reinterpret_cast<HANDLE>(handle), &state) || state.ByteSize < 5 ||
        state.ByteSize > 8)
        return false;
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    static const QSerialPort::StopBits stopBits[] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    if (state.Parity > SPACEPARITY || state.StopBits > TWOSTOPBITS)
        return false;
    line->dataBits = QSerialPort::DataBits(state.ByteSize);
    line->parity = parities[state.Parity];
    line->stopBits = stopBits[state.StopBits];
    line->flowControl = state.fOutxCtsFlow          ? QSerialPort::HardwareControl
                        : state.fOutX || state.fInX ? QSerialPort::SoftwareControl
                                                    : QSerialPort::NoFlowControl;
    return true;
}

// QtSerialPort's handle is overlapped, and its own write is what waits on the result: every byte
// goes through it.
qint64 writeAtOnce(Handle, const char *, qint64)
{
    return 0;
}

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
