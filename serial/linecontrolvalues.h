#ifndef LINECONTROLVALUES_H
#define LINECONTROLVALUES_H

#include <QSerialPort>

// LineControl's values (RFC 2217's) as QtSerialPort names them, and back; a value without a
// QtSerialPort one becomes the plainest setting.
namespace LineControlValues {

qint32 parity(QSerialPort::Parity parity);
QSerialPort::Parity parity(qint32 value);
qint32 stopBits(QSerialPort::StopBits stopBits);
QSerialPort::StopBits stopBits(qint32 value);
qint32 flow(QSerialPort::FlowControl flow);
QSerialPort::FlowControl flow(qint32 value);

} // namespace LineControlValues

#endif // LINECONTROLVALUES_H
