#ifndef NETDEVICE_H
#define NETDEVICE_H

#include "deviceend.h"
#include "linesettings.h"
#include "netaddress.h"
#include "portsettings.h"

#include <QByteArray>
#include <QString>

class TcpSocket;

// A serial port reached over TCP, as a device server offers it: open() only starts connecting,
// and ready() or openFailed() follows. Like the local port it never holds more than
// WriteCapacity bytes that the server has not taken, nor more than ReadBufferSize that nobody has
// read: beyond that the socket is left unread, so that TCP slows the server. What the protocol
// puts around the device's bytes is its subclass's.
class NetDevice : public DeviceEnd
{
    Q_OBJECT

public:
    static constexpr qint64 WriteCapacity = 64 * 1024;
    static constexpr qint64 ReadBufferSize = 16 * 1024;

    NetDevice(const NetAddress &address, const PortSettings &settings, QObject *parent);
    ~NetDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isReady() const override { return isOpen() && readyNow; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    qint64 writeRoom() const override;
    qint64 lostOnLine() const override { return lost; }
    LineSettings lineInForce() const override { return running; }
    QString failureReason() const override { return reason; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

    // The connection is made: the protocol's first words.
    virtual void begin() = 0;
    // The bytes as the server sent them; the device's own go to *data.
    virtual void receive(const QByteArray &bytes, QByteArray *data) = 0;
    // The device's bytes as they go to the server.
    virtual QByteArray encode(const char *data, qint64 size) const = 0;

    // Goes to the server ahead of the device's bytes that wait, whatever holds those.
    void sendControl(const QByteArray &bytes);
    void becomeReady();
    // While held the device's bytes wait; a server that holds them (suspend) gives no room.
    void setHeld(bool held, bool roomless = false);
    bool isConnected() const;
    void warn(const QString &message) const;

    const NetAddress address;
    const PortSettings settings;
    // What was chosen, and so what is taken as in force where the server does not tell.
    const LineSettings chosen;
    LineSettings running;
    qint64 lost = 0;

private:
    void connected();
    void failed();
    void readable();
    void writable();
    void pump();
    void fail(const QString &why);
    qint64 acceptedSize(qint64 size);

    TcpSocket *socket = nullptr;
    QByteArray incoming;
    QByteArray control;
    QByteArray waiting;
    // What the socket has not yet taken of the chunk it was given, which nothing may cut into.
    QByteArray wire;
    QString reason;
    bool readyNow = false;
    bool held = false;
    bool roomless = false;
    bool overflowing = false;
};

#endif // NETDEVICE_H
