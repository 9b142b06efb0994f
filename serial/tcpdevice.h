#ifndef TCPDEVICE_H
#define TCPDEVICE_H

#include "netdevice.h"

// A serial port that a device server offers raw, as tcp://HOST:PORT: the device's bytes and
// nothing else, with the settings the server gives the port.
class TcpDevice : public NetDevice
{
    Q_OBJECT

public:
    explicit TcpDevice(const NetAddress &address, const PortSettings &settings,
                       QObject *parent = nullptr);

    QString sendBreak(int ms) override;

protected:
    void begin() override;
    void receive(const QByteArray &bytes, QByteArray *data) override;
    QByteArray encode(const char *data, qint64 size) const override;
};

#endif // TCPDEVICE_H
