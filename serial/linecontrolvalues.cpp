#include "linecontrolvalues.h"
#include "linecontrol.h"

#include <QList>

namespace {

// In LineControl's order, from its first value.
const QList<QSerialPort::Parity> Parities = {QSerialPort::NoParity, QSerialPort::OddParity,
                                             QSerialPort::EvenParity, QSerialPort::MarkParity,
                                             QSerialPort::SpaceParity};
const QList<QSerialPort::StopBits> StopBits = {QSerialPort::OneStop, QSerialPort::TwoStop,
                                               QSerialPort::OneAndHalfStop};
const QList<QSerialPort::FlowControl> Flows = {
    QSerialPort::NoFlowControl, QSerialPort::SoftwareControl, QSerialPort::HardwareControl};

template <typename T>
qint32 valueOf(const QList<T> &values, T setting)
{
    return qint32(qMax(0, int(values.indexOf(setting))) + 1);
}

template <typename T>
T settingOf(const QList<T> &values, qint32 value)
{
    return values.value(value - 1, values.first());
}

} // namespace

qint32 LineControlValues::parity(QSerialPort::Parity parity)
{
    return valueOf(Parities, parity);
}

QSerialPort::Parity LineControlValues::parity(qint32 value)
{
    return settingOf(Parities, value);
}

qint32 LineControlValues::stopBits(QSerialPort::StopBits stopBits)
{
    return valueOf(StopBits, stopBits);
}

QSerialPort::StopBits LineControlValues::stopBits(qint32 value)
{
    return settingOf(StopBits, value);
}

qint32 LineControlValues::flow(QSerialPort::FlowControl flow)
{
    return valueOf(Flows, flow);
}

QSerialPort::FlowControl LineControlValues::flow(qint32 value)
{
    return settingOf(Flows, value);
}
