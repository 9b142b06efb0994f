#ifndef LINESETTINGS_H
#define LINESETTINGS_H

#include "portsettings.h"

#include <QSerialPort>
#include <QStringList>

// What a PortSettings record asks of QtSerialPort. The record's enumerations
// are list positions; anything without a QtSerialPort value of its own is
// substituted here, and each substitution is described in problems.
struct LineSettings
{
    static constexpr qint32 DefaultBaudRate = 9600;

    qint32 baudRate = DefaultBaudRate;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    QStringList problems;

    static LineSettings from(const PortSettings &settings);
    // As users write them: "115200 8N1, flow none".
    QString summary() const;
    // For the data bits, the parity, the stop bits and the flow control in turn: how the device
    // that runs with running differs from these settings, chosen for it, such as "the device runs
    // with no parity, not the chosen odd"; empty where it runs with the chosen one.
    QStringList differencesFrom(const LineSettings &running) const;
};

#endif // LINESETTINGS_H
