#include "linesettings.h"

#include "baudrates.h"
#include "serialplatform.h"
#include <QMap>

#include <cstddef>

namespace {

constexpr QSerialPort::DataBits DataBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                              QSerialPort::Data7, QSerialPort::Data8};
constexpr QSerialPort::Parity Parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                            QSerialPort::EvenParity, QSerialPort::MarkParity,
                                            QSerialPort::SpaceParity};
constexpr QSerialPort::FlowControl FlowControls[] = {
    QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl};

// Leaves value at its default and notes the problem when index is no position
// of the table.
template <typename T, std::size_t N>
void lookUp(const T (&table)[N], qint32 index, const char *setting, T *value, QStringList *problems)
{
    if (index >= 0 && index < qint32(N)) {
        *value = table[index];
        return;
    }
    problems->append(QStringLiteral("unknown %1 %2; the default is used")
                         .arg(QLatin1String(setting))
                         .arg(index));
}

// QtSerialPort accepts 1.5 stop bits on Linux and sends 1. UARTs send 1.5 stop
// bits for the two-stop-bit setting with 5 data bits; with more data bits no
// UART sends 1.5.
QSerialPort::StopBits stopBitsFor(const PortSettings &settings, QStringList *problems)
{
    const bool fiveDataBits = settings.DataBits == DATA_5;
    switch (settings.StopBits) {
    case STOP_1:
        return QSerialPort::OneStop;
    case STOP_1_5:
        if (fiveDataBits)
            return SerialPlatform::longStopBitsWithFiveDataBits();
        problems->append(QStringLiteral("1.5 stop bits need 5 data bits; 1 stop bit is sent"));
        return QSerialPort::OneStop;
    case STOP_2:
        if (!fiveDataBits)
            return QSerialPort::TwoStop;
        problems->append(QStringLiteral("with 5 data bits 1.5 stop bits are sent, not 2"));
        return SerialPlatform::longStopBitsWithFiveDataBits();
    default:
        problems->append(
            QStringLiteral("unknown stop bits %1; the default is used").arg(settings.StopBits));
        return QSerialPort::OneStop;
    }
}

QString stopBitsWord(QSerialPort::StopBits stopBits)
{
    return stopBits == QSerialPort::OneAndHalfStop ? QStringLiteral("1.5")
           : stopBits == QSerialPort::TwoStop      ? QStringLiteral("2")
                                                   : QStringLiteral("1");
}

QString flowWord(QSerialPort::FlowControl flowControl)
{
    return flowControl == QSerialPort::HardwareControl   ? QStringLiteral("hardware")
           : flowControl == QSerialPort::SoftwareControl ? QStringLiteral("software")
                                                         : QStringLiteral("none");
}

QString parityWord(QSerialPort::Parity parity)
{
    static const QMap<QSerialPort::Parity, QString> words = {
        {QSerialPort::NoParity, QStringLiteral("none")},
        {QSerialPort::OddParity, QStringLiteral("odd")},
        {QSerialPort::EvenParity, QStringLiteral("even")},
        {QSerialPort::MarkParity, QStringLiteral("mark")},
        {QSerialPort::SpaceParity, QStringLiteral("space")}};
    return words.value(parity, QStringLiteral("unknown"));
}

// "the device runs with 8 data bits, not the chosen 7", "with no parity, not the chosen odd", or
// empty where they are the same.
QString difference(const QString &running, const QString &chosen, const QString &what)
{
    if (running == chosen)
        return QString();
    const QString none = QStringLiteral("none");
    return QStringLiteral("the device runs with %1 %2, not the chosen %3")
        .arg(running == none ? QStringLiteral("no") : running, what, chosen);
}

} // namespace

// Timeout_Millisec asks for nothing: no call of the port waits for the device.
LineSettings LineSettings::from(const PortSettings &settings)
{
    LineSettings line;
    if (settings.CustomBaudRate > 0)
        line.baudRate = settings.CustomBaudRate;
    else
        lookUp(BaudRates, settings.BaudRate, "baud rate", &line.baudRate, &line.problems);
    lookUp(DataBits, settings.DataBits, "data bits", &line.dataBits, &line.problems);
    lookUp(Parities, settings.Parity, "parity", &line.parity, &line.problems);
    line.stopBits = stopBitsFor(settings, &line.problems);
    lookUp(FlowControls, settings.FlowControl, "flow control", &line.flowControl, &line.problems);
    return line;
}

QString LineSettings::summary() const
{
    static const QMap<QSerialPort::Parity, char> parities = {{QSerialPort::NoParity, 'N'},
                                                             {QSerialPort::OddParity, 'O'},
                                                             {QSerialPort::EvenParity, 'E'},
                                                             {QSerialPort::MarkParity, 'M'},
                                                             {QSerialPort::SpaceParity, 'S'}};
    return QStringLiteral("%1 %2%3%4, flow %5")
        .arg(baudRate)
        .arg(int(dataBits))
        .arg(QLatin1Char(parities.value(parity, '?')))
        .arg(stopBitsWord(stopBits), flowWord(flowControl));
}

QStringList LineSettings::differencesFrom(const LineSettings &running) const
{
    const bool oneStopBit = running.stopBits == QSerialPort::OneStop;
    return {difference(QString::number(int(running.dataBits)), QString::number(int(dataBits)),
                       QStringLiteral("data bits")),
            difference(parityWord(running.parity), parityWord(parity), QStringLiteral("parity")),
            difference(stopBitsWord(running.stopBits), stopBitsWord(stopBits),
                       oneStopBit ? QStringLiteral("stop bit") : QStringLiteral("stop bits")),
            difference(flowWord(running.flowControl), flowWord(flowControl),
                       QStringLiteral("flow control"))};
}
