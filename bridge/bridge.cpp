#include "bridge.h"
#include "bridgeevents.h"
#include "deviceend.h"
#include "endfactory.h"
#include "tracefile.h"
#include "tracetap.h"

#include <QTimer>

static_assert(int(DeviceEnd::CTS) == int(DeviceLines::Cts) &&
                  int(DeviceEnd::DSR) == int(DeviceLines::Dsr) &&
                  int(DeviceEnd::DCD) == int(DeviceLines::Dcd) &&
                  int(DeviceEnd::RI) == int(DeviceLines::Ri),
              "a pipe's peer is told the device's lines by the same bits");

#include <utility>

Bridge::Bridge(QObject *parent)
    : QObject(parent)
    , pipe(EndFactory::makePipe({}))
    , route(pipe.get())
    , deviceRetry(new QTimer(this))
    , pipeRetry(new QTimer(this))
    , linesTell(new QTimer(this))
{
    linesTell->setInterval(LinesTellMs);
    connect(linesTell, &QTimer::timeout, this, &Bridge::tellPipeLines);
    for (QTimer *retry : {deviceRetry, pipeRetry}) {
        retry->setSingleShot(true);
        retry->setInterval(SideRetryMs);
    }
    connect(deviceRetry, &QTimer::timeout, this, &Bridge::retryDevice);
    connect(pipeRetry, &QTimer::timeout, this, &Bridge::retryPipe);
    attachPipe(std::move(pipe));
    traceEvents();
}

void Bridge::setPipe(const PipeOptions &options)
{
    closePipe();
    pipe->disconnect(this);
    std::unique_ptr<PipeEnd> end = EndFactory::makePipe(options);
    route.setPipe(end.get());
    attachPipe(std::move(end));
    pipeWas = PipeEnd::Link::Closed;
    emit changed();
}

// The pipe's end tells the bridge; nothing else holds on to it.
void Bridge::attachPipe(std::unique_ptr<PipeEnd> end)
{
    pipe = std::move(end);
    connect(pipe.get(), &PipeEnd::linkChanged, this, &Bridge::onPipeLinkChanged);
    connect(pipe.get(), &PipeEnd::attemptFailed, this, [this] {
        const QString why = pipe->errorString();
        down(Side::Pipe,
             isServing() ? BridgeEvents::cannotServe(why) : BridgeEvents::cannotConnect(why),
             false);
    });
    connect(pipe.get(), &PipeEnd::lost, this,
            [this] { down(Side::Pipe, BridgeEvents::broken(pipe->errorString()), true); });
    connect(pipe.get(), &PipeEnd::peerLeft, this, &Bridge::clientLeft);
    connect(pipe.get(), &PipeEnd::peerLeft, this, &Bridge::restoreLine);
    connect(pipe.get(), &PipeEnd::peerRefused, this, &Bridge::clientRefused);
    connect(pipe.get(), &PipeEnd::peerQuiet, this,
            [this](bool quiet) { emit serverQuiet(quiet, BridgeEvents::serverQuiet(quiet)); });
    connect(pipe.get(), &PipeEnd::acceptFailed, this,
            [this] { emit acceptFailed(pipe->errorString()); });
    connect(pipe.get(), &PipeEnd::lineAsked, this, &Bridge::applyLine);
}

// Both sides close in order: the device drains for a moment, the server sees the client go.
Bridge::~Bridge()
{
    route.setDevice(nullptr);
    // Whoever listens may be half gone already: the ends close without telling anyone.
    pipe->disconnect(this);
    disconnect();
}

bool Bridge::openDevice(const QString &name, const PortSettings &lineSettings)
{
    deviceRetry->stop();
    portName = name;
    settings = lineSettings;
    return openEnd();
}

// A new end each time: the old one is deleted first, as it may still hold the very device that
// is being opened.
bool Bridge::openEnd()
{
    route.setDevice(nullptr);
    if (device)
        lostBefore += device->lostOnLine();
    device.reset();
    device = EndFactory::makeDevice(portName, settings);
    connect(device.get(), &DeviceEnd::deviceLost, this,
            [this] { down(Side::Device, BridgeEvents::deviceWentAway(), true); });
    connect(device.get(), &DeviceEnd::ready, this, [this] {
        up(Side::Device);
        emit changed();
    });
    connect(device.get(), &DeviceEnd::openFailed, this, &Bridge::deviceFailed);
    connect(device.get(), &DeviceEnd::modemLinesChanged, this, &Bridge::modemLinesChanged);
    connect(device.get(), &DeviceEnd::modemLinesChanged, this, &Bridge::tellPipeLines);
    device->watchModemLines(watchingLines || pipeWatchesLines());
    return joinDevice();
}

// Tells how opening the device ended, whoever asked for it; a device reached over a network
// tells later, by ready() or openFailed().
bool Bridge::joinDevice()
{
    const bool open = route.openDevice(device.get());
    if (open && device->isReady())
        up(Side::Device);
    if (!open)
        deviceFailed();
    emit changed();
    return open;
}

void Bridge::deviceFailed()
{
    down(Side::Device, BridgeEvents::cannotOpen(device->failureReason()), false);
    emit changed();
}

void Bridge::closeDevice()
{
    deviceRetry->stop();
    if (device && device->isOpen())
        traceEvent(BridgeEvents::traced(Side::Device, BridgeEvents::closed()));
    if (device)
        device->close();
    route.setDevice(device.get());
    emit changed();
}

void Bridge::openPipe()
{
    pipeRetry->stop();
    pipe->open();
    emit changed();
}

void Bridge::closePipe()
{
    pipeRetry->stop();
    if (pipe->link() != PipeEnd::Link::Closed)
        traceEvent(BridgeEvents::traced(Side::Pipe, BridgeEvents::closed()));
    pipe->close();
    emit changed();
}

// A client's peer is the server its name already gives.
QString Bridge::pipeClient() const
{
    return isServing() ? pipe->peer() : QString();
}

bool Bridge::isDeviceOpen() const
{
    return device && device->isOpen();
}

bool Bridge::isDeviceReady() const
{
    return device && device->isReady();
}

QString Bridge::deviceLine() const
{
    return isDeviceReady() ? device->lineInForce().summary() : QString();
}

QString Bridge::sendBreak(int ms)
{
    const QString why = device ? device->sendBreak(ms) : QStringLiteral("the device is not open");
    traceEvent(BridgeEvents::traced(Side::Device, why.isEmpty() ? BridgeEvents::breakOn(ms)
                                                                : BridgeEvents::noBreak(why)));
    return why;
}

bool Bridge::isRetrying(Side side) const
{
    return retryTimer(side)->isActive();
}

QString Bridge::failureReason(Side side) const
{
    if (side == Side::Pipe)
        return pipe->errorString();
    return device ? device->failureReason() : QString();
}

QString Bridge::deviceRunsInstead() const
{
    const QString runs = deviceLine();
    return runs == LineSettings::from(settings).summary() ? QString() : runs;
}

QString Bridge::sideName(Side side) const
{
    if (side == Side::Pipe)
        return QStringLiteral("pipe %1").arg(pipeLocation());
    return portName.isEmpty() ? QStringLiteral("device")
                              : QStringLiteral("device %1").arg(portName);
}

// What had nowhere to go while the side was away is told once it is back.
void Bridge::up(Side side)
{
    emit opened(side);
    if (side == Side::Device)
        tellPipeLines();
    const Side other = side == Side::Device ? Side::Pipe : Side::Device;
    const qint64 bytes =
        other == Side::Device ? route.takeDroppedFromDevice() : route.takeDroppedFromPipe();
    if (bytes > 0)
        emit dropped(other, bytes);
}

// An end that did not open is asked again; one whose device went away is made anew.
void Bridge::retryDevice()
{
    if (device && !device->isOpen())
        joinDevice();
    else
        openEnd();
}

void Bridge::retryPipe()
{
    pipe->open();
    emit changed();
}

// A side already waiting to be tried again has been told of: what else it says meanwhile is the
// same outage.
void Bridge::down(Side side, const QString &what, bool wasOpen)
{
    QTimer *retry = retryTimer(side);
    if (retry->isActive())
        return;
    if (wasOpen)
        emit lost(side, what);
    else
        emit failed(side, what);
    if (reconnect)
        retry->start();
    emit changed();
}

// A server that a client left waits for the next: its clients are told by their own signals.
void Bridge::onPipeLinkChanged(PipeEnd::Link link)
{
    const PipeEnd::Link before = std::exchange(pipeWas, link);
    if (link == PipeEnd::Link::Connected || before == PipeEnd::Link::Connected)
        pipePeerChanged(link == PipeEnd::Link::Connected);
    if (link == PipeEnd::Link::Connected)
        up(Side::Pipe);
    else if (isServing() && link == PipeEnd::Link::Waiting && before == PipeEnd::Link::Closed)
        emit serving();
    emit changed();
}

QTimer *Bridge::retryTimer(Side side) const
{
    return side == Side::Device ? deviceRetry : pipeRetry;
}

Bridge::Counts Bridge::counts() const
{
    Counts all;
    static_cast<Route::Counts &>(all) = route.counts();
    all.lostOnLine = lostBefore + (device ? device->lostOnLine() : 0);
    return all;
}

void Bridge::setTrace(TraceFile *file)
{
    trace = file;
    route.setTrace(file);
}

// The trace tells, among the chunks, what the log tells.
void Bridge::traceEvents()
{
    connect(this, &Bridge::opened, this, [this](Side side) {
        traceEvent(BridgeEvents::traced(side, side == Side::Device
                                                  ? BridgeEvents::deviceOpen(deviceRunsInstead())
                                                  : BridgeEvents::pipeConnected(pipeClient())));
    });
    connect(this, &Bridge::dropped, this, [this](Side from, qint64 bytes) {
        traceEvent(BridgeEvents::traced(from, BridgeEvents::droppedMeanwhile(bytes)));
    });
    connect(this, &Bridge::failed, this, [this](Side side, const QString &what) {
        traceEvent(BridgeEvents::traced(side, what));
    });
    connect(this, &Bridge::lost, this, [this](Side side, const QString &what) {
        traceEvent(BridgeEvents::traced(side, what));
    });
    connect(this, &Bridge::serving, this,
            [this] { traceEvent(BridgeEvents::traced(Side::Pipe, BridgeEvents::serving())); });
    connect(this, &Bridge::serverQuiet, this, [this](bool, const QString &what) {
        traceEvent(BridgeEvents::traced(Side::Pipe, what));
    });
    connect(this, &Bridge::clientLeft, this,
            [this](const QString &who, const QString &why, qint64 bytes) {
                traceEvent(BridgeEvents::traced(Side::Pipe, BridgeEvents::clientLeft(who, why)));
                if (bytes > 0)
                    traceEvent(
                        BridgeEvents::traced(Side::Pipe, BridgeEvents::clientDropped(bytes)));
            });
    connect(this, &Bridge::clientRefused, this, [this](const QString &who, const QString &why) {
        traceEvent(BridgeEvents::traced(Side::Pipe, BridgeEvents::refused(who, why)));
    });
    connect(this, &Bridge::acceptFailed, this, [this](const QString &why) {
        traceEvent(BridgeEvents::traced(Side::Pipe, BridgeEvents::acceptFailed(why)));
    });
    connect(this, &Bridge::lineRestored, this,
            [this](const QString &what) { traceEvent(BridgeEvents::traced(Side::Device, what)); });
}

void Bridge::traceEvent(const QString &text) const
{
    if (trace != nullptr)
        trace->event(text);
    if (tap != nullptr)
        tap->event(text);
}

void Bridge::setTap(TraceTap *observer)
{
    tap = observer;
    route.setTap(observer);
}

bool Bridge::isHeld(Side side) const
{
    return side == Side::Device ? route.isDeviceHeld() : route.isPipeHeld();
}

int Bridge::modemLinesKnown() const
{
    return isDeviceReady() ? device->modemLinesKnown() : 0;
}

int Bridge::modemLines() const
{
    return isDeviceReady() ? device->modemLines() : 0;
}

bool Bridge::setOutputLine(DeviceEnd::ModemLine line, bool on)
{
    return isDeviceReady() && device->setOutputLine(line, on);
}

void Bridge::watchModemLines(bool on)
{
    watchingLines = on;
    if (device)
        device->watchModemLines(on || pipeWatchesLines());
}

// What the pipe's peer sets goes to the device, and what the device then runs back to the peer.
void Bridge::applyLine(const LineControl &asked)
{
    const LineControl inForce = isDeviceReady()
                                    ? device->applyLine(asked)
                                    : LineControl{asked.item, LineControl::Unknown, false};
    if (inForce.applied)
        traceEvent(BridgeEvents::traced(Side::Device, BridgeEvents::lineSet(deviceLine())));
    pipe->answerLine(inForce);
}

// A peer that watches the device's lines is told them while it is connected.
void Bridge::pipePeerChanged(bool connected)
{
    if (device)
        device->watchModemLines(watchingLines || pipeWatchesLines());
    if (connected && pipeWatchesLines()) {
        linesTell->start();
        tellPipeLines();
        return;
    }
    linesTell->stop();
}

// Told after the client's leaving, before any next client is served.
void Bridge::restoreLine()
{
    if (isDeviceReady() && device->restoreLine())
        emit lineRestored(BridgeEvents::lineRestored(deviceLine()));
}

bool Bridge::pipeWatchesLines() const
{
    return pipe && pipe->watchesDeviceLines();
}

void Bridge::tellPipeLines()
{
    if (!pipeWatchesLines())
        return;
    DeviceLines lines;
    if (isDeviceReady()) {
        lines.known = device->modemLinesKnown();
        lines.on = device->modemLines();
        lines.lost = device->lostOnLine();
    }
    pipe->tellDeviceLines(lines);
}
