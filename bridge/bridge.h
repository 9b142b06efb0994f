#ifndef BRIDGE_H
#define BRIDGE_H

#include "pipesocket.h"
#include "portsettings.h"
#include "route.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class SerialPort;

// One serial device joined to one pipe: the two ends, the route that moves the bytes between
// them, trying a side again that failed or went away, and the events worth telling. The window
// turns its buttons into calls and its events into controls; the service turns the same events
// into log lines and an exit status.
class Bridge : public QObject
{
    Q_OBJECT

public:
    enum class Side { Device, Pipe };

    static constexpr int RetryIntervalMs = 1000;
    // The serial library's read and write timeout, as the window has always set it.
    static constexpr qint32 SerialTimeoutMs = 10;

    explicit Bridge(QObject *parent = nullptr);
    ~Bridge() override;

    void setPipeName(const QString &name) { pipe.setPipeName(name); }
    // The one other account whose pipe, and whose server of it, is taken.
    void setPipeOwner(const QString &userName) { pipe.setAllowedOwner(userName); }
    // A side that fails or goes away is tried again every RetryIntervalMs until it is back or
    // closed.
    void setReconnect(bool on) { reconnect = on; }

    // True when the device is open on return.
    bool openDevice(const QString &portName, const PortSettings &settings);
    void closeDevice();
    // The pipe may still be connecting on return; opened() or failed() tell.
    void openPipe();
    void closePipe();

    bool isDeviceOpen() const;
    PipeSocket::LinkState pipeState() const { return pipe.state(); }
    // Whether the side is to be tried again.
    bool isRetrying(Side side) const;
    QString deviceName() const { return portName; }
    QString pipeName() const { return pipe.name(); }
    // Where the pipe is, as the system names it: on Linux the socket's path.
    QString pipeLocation() const { return pipe.location(); }
    // Why the side last failed, in a few words for the user.
    QString failureReason(Side side) const;
    // What had nowhere to go since last asked, from the side given: the device's bytes while the
    // pipe was not connected, or the pipe's while the device was not open.
    qint64 takeDropped(Side from);

signals:
    // The device opened, or the pipe connected.
    void opened(Bridge::Side side);
    // An attempt to open the side failed: "cannot open: ...", "cannot connect: ...".
    void failed(Bridge::Side side, const QString &what);
    // The side went away while open: "the device went away", "broken: ...".
    void lost(Bridge::Side side, const QString &what);
    // Any change of either side's state.
    void changed();

private:
    bool openPort();
    bool joinPort();
    void retryDevice();
    void retryPipe();
    void down(Side side, const QString &what, bool wasOpen);
    void onPipeStateChanged(PipeSocket::LinkState state);
    QTimer *retryTimer(Side side) const;

    // Declared so that the route and the pipe link go before the serial port.
    std::unique_ptr<SerialPort> port;
    PipeSocket pipe;
    Route route;
    QTimer *deviceRetry;
    QTimer *pipeRetry;
    QString portName;
    PortSettings settings = {};
    bool reconnect = false;
};

#endif // BRIDGE_H
