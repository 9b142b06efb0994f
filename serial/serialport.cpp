#include "serialport.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>

#include <cstddef>

#include <poll.h>

namespace {

const char DefaultDeviceDirectory[] = "/dev";

// Indexed by BaudRateType. QtSerialPort maps 134 to the kernel's B134, which is
// 134.5 baud, and sets the rates without a B constant through the custom-rate call.
constexpr qint32 BaudRates[] = {50,    75,    110,   134,    150,    200,   300,   600,
                                1200,  1800,  2400,  4800,   9600,   14400, 19200, 38400,
                                56000, 57600, 76800, 115200, 128000, 256000};
constexpr QSerialPort::DataBits DataBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                              QSerialPort::Data7, QSerialPort::Data8};
constexpr QSerialPort::Parity Parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                            QSerialPort::EvenParity, QSerialPort::MarkParity,
                                            QSerialPort::SpaceParity};
constexpr QSerialPort::FlowControl FlowControls[] = {
    QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl};

QString &deviceDirectory()
{
    static QString directory = QString::fromLatin1(DefaultDeviceDirectory);
    return directory;
}

template <typename T, std::size_t N>
bool lookUp(const T (&table)[N], qint32 index, T *value)
{
    if (index < 0 || index >= qint32(N))
        return false;
    *value = table[index];
    return true;
}

// QtSerialPort names its lock file after the path it opens. Opening the device
// itself rather than an alias of it lets programs that reach one device under
// different names see each other's locks.
QString deviceFile(const QString &location)
{
    const QFileInfo info(location);
    if (!info.isAbsolute() || !info.exists())
        return location;
    return info.canonicalFilePath();
}

// QtSerialPort reports a full output queue and a vanished device alike, often
// with a stale errno. Only the descriptor tells them apart: a device that went
// away (an adapter unplugged, a pseudo-terminal's master closed) is hung up.
bool deviceHungUp(qintptr handle)
{
    pollfd probe{int(handle), 0, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

SerialPort::SerialPort(const QString &name, const PortSettings &settings, QueryMode mode,
                       QObject *parent)
    : QIODevice(parent)
    , portName(name)
    , settings(settings)
    , port(new QSerialPort(this))
{
    // Queued: QtSerialPort reports errors from inside its socket notifiers,
    // which closing the port deletes.
    connect(port, &QSerialPort::errorOccurred, this, &SerialPort::closeIfDeviceLost,
            Qt::QueuedConnection);
    if (mode == EventDriven)
        connect(port, &QSerialPort::readyRead, this, &SerialPort::readyRead);
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(OpenMode mode)
{
    if (isOpen())
        return false;
    port->setPortName(deviceFile(systemLocation(portName)));
    // QtSerialPort keeps its own buffers and refuses Unbuffered; this device
    // adds no second buffer above them.
    if (!port->open(mode & ReadWrite)) {
        warn(QStringLiteral("cannot open %1: %2").arg(port->portName(), port->errorString()));
        return false;
    }
    applySettings();
    overflowing = false;
    return QIODevice::open(mode | Unbuffered);
}

void SerialPort::close()
{
    if (port->isOpen()) {
        port->flush();
        port->close();
    }
    QIODevice::close();
}

bool SerialPort::flush()
{
    return port->isOpen() && port->flush();
}

qint64 SerialPort::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + (port->isOpen() ? port->bytesAvailable() : 0);
}

qint64 SerialPort::bytesToWrite() const
{
    return port->isOpen() ? port->bytesToWrite() : 0;
}

qint64 SerialPort::write(const char *data, qint64 size)
{
    return isWritable() ? QIODevice::write(data, size) : -1;
}

qint64 SerialPort::write(const char *data)
{
    return isWritable() ? QIODevice::write(data) : -1;
}

qint64 SerialPort::write(const QByteArray &data)
{
    return isWritable() ? QIODevice::write(data) : -1;
}

QString SerialPort::systemLocation(const QString &portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]*)$"));
    const QRegularExpressionMatch match = comName.match(portName);
    bool isNumber = false;
    const uint number = match.captured(1).toUInt(&isNumber);
    if (!match.hasMatch() || !isNumber)
        return portName;
    const QDir directory(deviceDirectory());
    const QFileInfo alias(directory.filePath(portName));
    // An alias whose adapter is unplugged still names that adapter, not the
    // machine's own port.
    if (alias.exists() || alias.isSymLink())
        return alias.filePath();
    return directory.filePath(QStringLiteral("ttyS%1").arg(number - 1));
}

void SerialPort::setDeviceDirectory(const QString &directory)
{
    deviceDirectory() =
        directory.isEmpty() ? QString::fromLatin1(DefaultDeviceDirectory) : directory;
}

qint64 SerialPort::readData(char *data, qint64 maxSize)
{
    return port->isOpen() ? port->read(data, maxSize) : 0;
}

qint64 SerialPort::writeData(const char *data, qint64 size)
{
    // The device went away while open: its bytes are dropped quietly.
    if (!port->isOpen())
        return -1;
    const qint64 accepted = acceptedSize(size);
    return accepted > 0 ? port->write(data, accepted) : 0;
}

// Timeout_Millisec has nothing to bound here: no call waits for the device.
void SerialPort::applySettings()
{
    qint32 baudRate = 0;
    warnIfRefused(lookUp(BaudRates, settings.BaudRate, &baudRate) && port->setBaudRate(baudRate),
                  "baud rate");
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    warnIfRefused(lookUp(DataBits, settings.DataBits, &dataBits) && port->setDataBits(dataBits),
                  "data bits");
    QSerialPort::Parity parity = QSerialPort::NoParity;
    warnIfRefused(lookUp(Parities, settings.Parity, &parity) && port->setParity(parity), "parity");
    applyStopBits();
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    warnIfRefused(lookUp(FlowControls, settings.FlowControl, &flow) && port->setFlowControl(flow),
                  "flow control");
}

// QtSerialPort accepts 1.5 stop bits on Linux and sends 1. UARTs send 1.5 stop
// bits for the two-stop-bit setting with 5 data bits; with more data bits no
// UART sends 1.5.
void SerialPort::applyStopBits()
{
    const bool fiveDataBits = settings.DataBits == DATA_5;
    QSerialPort::StopBits stopBits = QSerialPort::TwoStop;
    switch (settings.StopBits) {
    case STOP_1:
        stopBits = QSerialPort::OneStop;
        break;
    case STOP_1_5:
        if (!fiveDataBits) {
            warn(QStringLiteral("1.5 stop bits need 5 data bits; sending 1 stop bit"));
            stopBits = QSerialPort::OneStop;
        }
        break;
    case STOP_2:
        if (fiveDataBits)
            warn(QStringLiteral("with 5 data bits the device sends 1.5 stop bits, not 2"));
        break;
    default:
        warnIfRefused(false, "stop bits");
        return;
    }
    warnIfRefused(port->setStopBits(stopBits), "stop bits");
}

void SerialPort::warnIfRefused(bool applied, const char *setting)
{
    if (!applied)
        warn(QStringLiteral("the %1 setting could not be applied; the port opens without it")
                 .arg(QLatin1String(setting)));
}

void SerialPort::closeIfDeviceLost()
{
    if (!port->isOpen() || !deviceHungUp(port->handle()))
        return;
    warn(QStringLiteral("the device went away; its traffic is dropped until the port is closed"));
    port->close();
}

qint64 SerialPort::acceptedSize(qint64 size)
{
    const qint64 waiting = port->bytesToWrite();
    // Once the device has caught up, the next overflow is a new episode.
    if (waiting == 0)
        overflowing = false;
    const qint64 accepted = qMin(size, qMax<qint64>(0, WriteCapacity - waiting));
    if (accepted < size && !overflowing) {
        overflowing = true;
        warn(QStringLiteral("the device does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(WriteCapacity));
    }
    return accepted;
}

void SerialPort::warn(const QString &message) const
{
    qWarning().noquote() << QStringLiteral("Serial port %1: %2").arg(portName, message);
}
