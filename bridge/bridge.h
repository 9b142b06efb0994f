#ifndef BRIDGE_H
#define BRIDGE_H

#include "deviceend.h"
#include "pipeend.h"
#include "pipeoptions.h"
#include "portsettings.h"
#include "route.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class TraceFile;
class TraceTap;

// One device joined to one pipe, whose end we are as its client or as its server: the two
// ends, the route that moves the bytes between them, trying a side again that failed or went
// away, and the events worth telling. The window turns its buttons into calls and its events
// into controls; the service turns the same events into log lines and an exit status.
class Bridge : public QObject
{
    Q_OBJECT

public:
    enum class Side { Device, Pipe };

    using PipeOptions = ::PipeOptions;

    // How often a side that failed or went away is tried again.
    static constexpr int SideRetryMs = 1000;
    // How often a pipe's peer that watches the device's lines is told them, besides each change
    // of the modem lines: what the line lost is counted as bytes come.
    static constexpr int LinesTellMs = 200;

    explicit Bridge(QObject *parent = nullptr);
    ~Bridge() override;

    // A new end of the pipe, closed, in place of the one before.
    void setPipe(const PipeOptions &options);
    bool isServing() const { return pipe->isServer(); }
    // A side that fails or goes away is tried again every SideRetryMs until it is back or closed.
    void setReconnect(bool on) { reconnect = on; }

    // True when the device is open on return, or, reached over a network, being reached: then
    // opened() or failed() tells later.
    bool openDevice(const QString &portName, const PortSettings &settings);
    void closeDevice();
    // The pipe may still be connecting on return; opened() or failed() tell.
    void openPipe();
    void closePipe();

    // Open, or being reached.
    bool isDeviceOpen() const;
    // Open, and there: bytes cross.
    bool isDeviceReady() const;
    // What the open device runs with, as users write it ("115200 8N1, flow none"), which may be
    // other than what was chosen; empty while it is not open.
    QString deviceLine() const;
    // Holds the device's line in break for ms milliseconds, without waiting for it to end. Empty
    // once the break is on the line, otherwise why not.
    QString sendBreak(int ms);
    PipeEnd::Link pipeLink() const { return pipe->link(); }
    // The client being served, as the system names it; empty when none is, or when we are one.
    QString pipeClient() const;
    // Whether the side is to be tried again.
    bool isRetrying(Side side) const;
    QString deviceName() const { return portName; }
    QString pipeName() const { return pipe->name(); }
    // Where the pipe is, as the system names it: on Linux the socket's path.
    QString pipeLocation() const { return pipe->location(); }
    // Why the side last failed, in a few words for the user.
    QString failureReason(Side side) const;
    // What the open device runs with where it is other than what was chosen; empty otherwise.
    QString deviceRunsInstead() const;
    // The side as the log and the window name it: "device /dev/ttyUSB0", "pipe /run/.../com_1".
    QString sideName(Side side) const;
    // What crossed and what was dropped each way, and what the line lost, since the bridge was
    // made.
    struct Counts : Route::Counts
    {
        qint64 lostOnLine = 0;
    };
    Counts counts() const;
    // Every chunk that crosses and every event worth telling goes to the trace as well; null for
    // none. The bridge does not own it.
    void setTrace(TraceFile *file);
    // Told all that the trace is told; null for none. The bridge does not own it.
    void setTap(TraceTap *observer);
    // A side held: what it sends waits, because the other side takes nothing more.
    bool isHeld(Side side) const;
    // The device's modem lines (DeviceEnd::ModemLine bits): those it tells, and those on.
    int modemLinesKnown() const;
    int modemLines() const;
    // Sets DTR or RTS on the open device; false where it cannot.
    bool setOutputLine(DeviceEnd::ModemLine line, bool on);
    // While on, modemLinesChanged() tells when the device's lines change, whichever device is
    // opened meanwhile.
    void watchModemLines(bool on);

signals:
    // The device opened, or the pipe connected.
    void opened(Bridge::Side side);
    // Told right after the other side opened: what the side had for it meanwhile, dropped.
    void dropped(Bridge::Side from, qint64 bytes);
    // An attempt to open the side failed: "cannot open: ...", "cannot connect: ...".
    void failed(Bridge::Side side, const QString &what);
    // The side went away while open: "the device went away", "broken: ...".
    void lost(Bridge::Side side, const QString &what);
    // Serving the pipe began: clients may come.
    void serving();
    // The client served went, and how many bytes it had not taken went with it; the pipe is
    // served on for the next.
    void clientLeft(const QString &who, const QString &why, qint64 dropped);
    void clientRefused(const QString &who, const QString &why);
    // A client could not be taken; clients are left waiting for a moment.
    void acceptFailed(const QString &why);
    // As a client: the server has read nothing of what was written for a while (quiet), or
    // reads again. what says so, in the same words for the log and the window.
    void serverQuiet(bool quiet, const QString &what);
    // Any change of either side's state.
    void changed();
    void modemLinesChanged();
    // The pipe's peer that set the device's line has left, and the device runs again what it was
    // started with; what says so.
    void lineRestored(const QString &what);

private:
    bool openEnd();
    bool joinDevice();
    void deviceFailed();
    void retryDevice();
    void retryPipe();
    void up(Side side);
    void down(Side side, const QString &what, bool wasOpen);
    void onPipeLinkChanged(PipeEnd::Link link);
    void attachPipe(std::unique_ptr<PipeEnd> end);
    QTimer *retryTimer(Side side) const;
    void traceEvents();
    void traceEvent(const QString &text) const;
    void applyLine(const LineControl &asked);
    void tellPipeLines();
    void pipePeerChanged(bool connected);
    // A peer that set the line leaves it as the bridge was started with it, for the next one.
    void restoreLine();
    bool pipeWatchesLines() const;

    // Declared so that the route and the pipe's end go before the device's.
    std::unique_ptr<DeviceEnd> device;
    std::unique_ptr<PipeEnd> pipe;
    PipeEnd::Link pipeWas = PipeEnd::Link::Closed;
    Route route;
    TraceFile *trace = nullptr;
    TraceTap *tap = nullptr;
    bool watchingLines = false;
    qint64 lostBefore = 0;
    QTimer *deviceRetry;
    QTimer *pipeRetry;
    QTimer *linesTell;
    QString portName;
    PortSettings settings = {};
    bool reconnect = false;
};

#endif // BRIDGE_H
