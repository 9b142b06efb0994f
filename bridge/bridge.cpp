#include "bridge.h"
#include "deviceend.h"
#include "endfactory.h"
#include "tracefile.h"

#include <QTimer>

#include <utility>

Bridge::Bridge(QObject *parent)
    : QObject(parent)
    , pipe(EndFactory::makePipe({}))
    , route(pipe.get())
    , deviceRetry(new QTimer(this))
    , pipeRetry(new QTimer(this))
{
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
        const QString attempt =
            isServing() ? QStringLiteral("cannot serve: ") : QStringLiteral("cannot connect: ");
        down(Side::Pipe, attempt + pipe->errorString(), false);
    });
    connect(pipe.get(), &PipeEnd::lost, this,
            [this] { down(Side::Pipe, QStringLiteral("broken: ") + pipe->errorString(), true); });
    connect(pipe.get(), &PipeEnd::peerLeft, this, &Bridge::clientLeft);
    connect(pipe.get(), &PipeEnd::peerRefused, this, &Bridge::clientRefused);
    connect(pipe.get(), &PipeEnd::peerQuiet, this, &Bridge::onServerQuiet);
    connect(pipe.get(), &PipeEnd::acceptFailed, this,
            [this] { emit acceptFailed(pipe->errorString()); });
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
            [this] { down(Side::Device, QStringLiteral("the device went away"), true); });
    return joinDevice();
}

// Tells how opening the device ended, whoever asked for it.
bool Bridge::joinDevice()
{
    const bool open = route.openDevice(device.get());
    if (open)
        emit opened(Side::Device);
    else
        down(Side::Device, QStringLiteral("cannot open: ") + device->failureReason(), false);
    emit changed();
    return open;
}

void Bridge::closeDevice()
{
    deviceRetry->stop();
    if (device && device->isOpen())
        traceEvent(QStringLiteral("device closed"));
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
        traceEvent(QStringLiteral("pipe closed"));
    pipe->close();
    emit changed();
}

QString Bridge::pipeClient() const
{
    return pipe->peer();
}

bool Bridge::isDeviceOpen() const
{
    return device && device->isOpen();
}

QString Bridge::deviceLine() const
{
    return isDeviceOpen() ? device->lineInForce().summary() : QString();
}

QString Bridge::sendBreak(int ms)
{
    const QString why = device ? device->sendBreak(ms) : QStringLiteral("the device is not open");
    traceEvent(why.isEmpty() ? QStringLiteral("device break of %1 ms").arg(ms)
                             : QStringLiteral("device no break: ") + why);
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

qint64 Bridge::takeDropped(Side from)
{
    return from == Side::Device ? route.takeDroppedFromDevice() : route.takeDroppedFromPipe();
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
    if (link == PipeEnd::Link::Connected)
        emit opened(Side::Pipe);
    else if (isServing() && link == PipeEnd::Link::Waiting && before == PipeEnd::Link::Closed)
        emit serving();
    emit changed();
}

// A server that took the connection into its queue but serves another client first looks, from
// here, the same as a paused VM: only what is seen is said.
void Bridge::onServerQuiet(bool quiet)
{
    emit serverQuiet(quiet,
                     quiet ? QStringLiteral("connected, but the server has read nothing for %1 s: "
                                            "it may be serving another client")
                                 .arg(PipeEnd::QuietMs / 1000)
                           : QStringLiteral("the server reads again"));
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

QString Bridge::describe(const Counts &counts)
{
    return QStringLiteral("d>p %1 bytes, p>d %2 bytes; dropped d>p %3 (pipe not connected), "
                          "p>d %4 (device not open or full); lost on the line %5")
        .arg(counts.deviceToPipe)
        .arg(counts.pipeToDevice)
        .arg(counts.droppedFromDevice)
        .arg(counts.droppedFromPipe)
        .arg(counts.lostOnLine);
}

void Bridge::setTrace(TraceFile *file)
{
    trace = file;
    route.setTrace(file);
}

// The trace tells, among the chunks, what the log tells.
void Bridge::traceEvents()
{
    auto sideName = [](Side side) {
        return side == Side::Device ? QStringLiteral("device") : QStringLiteral("pipe");
    };
    connect(this, &Bridge::opened, this, [this](Side side) {
        const QString client = pipeClient();
        traceEvent(side == Side::Device ? QStringLiteral("device open")
                   : client.isEmpty()   ? QStringLiteral("pipe connected")
                                        : QStringLiteral("pipe connected: %1").arg(client));
    });
    connect(this, &Bridge::failed, this, [this, sideName](Side side, const QString &what) {
        traceEvent(sideName(side) + QLatin1Char(' ') + what);
    });
    connect(this, &Bridge::lost, this, [this](Side side, const QString &what) {
        traceEvent(side == Side::Device ? QStringLiteral("device gone")
                                        : QStringLiteral("pipe ") + what);
    });
    connect(this, &Bridge::serving, this, [this] { traceEvent(QStringLiteral("pipe serving")); });
    connect(this, &Bridge::serverQuiet, this,
            [this](bool, const QString &what) { traceEvent(QStringLiteral("pipe ") + what); });
    connect(this, &Bridge::clientLeft, this, [this](const QString &who, const QString &why) {
        traceEvent(QStringLiteral("pipe client %1 left: %2").arg(who, why));
    });
    connect(this, &Bridge::clientRefused, this, [this](const QString &who, const QString &why) {
        traceEvent(QStringLiteral("pipe refused %1: %2").arg(who, why));
    });
}

void Bridge::traceEvent(const QString &text) const
{
    if (trace != nullptr)
        trace->event(text);
}
