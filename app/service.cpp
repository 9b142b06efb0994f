#include "service.h"
#include "eventlog.h"
#include "linesettings.h"
#include "serialport.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

const QString DefaultPort = QStringLiteral("COM1");

} // namespace

Service::Service(const Options &options, QObject *parent)
    : QObject(parent)
    , options(options)
    , route(&pipe)
    , deviceRetry(new QTimer(this))
    , pipeRetry(new QTimer(this))
{
    for (QTimer *retry : {deviceRetry, pipeRetry}) {
        retry->setSingleShot(true);
        retry->setInterval(RetryIntervalMs);
    }
    connect(deviceRetry, &QTimer::timeout, this, &Service::openDevice);
    connect(pipeRetry, &QTimer::timeout, this, &Service::openPipe);
    pipe.setPipeName(options.fullPipeName());
    pipe.setAllowedOwner(options.pipeOwner);
    connect(&pipe, &PipeSocket::stateChanged, this, [this](PipeSocket::LinkState state) {
        if (state == PipeSocket::Connected)
            sideUp(Side::Pipe, QStringLiteral("connected"));
    });
    connect(&pipe, &PipeSocket::attemptFailed, this, [this] {
        sideDown(Side::Pipe, QStringLiteral("cannot connect: ") + pipe.errorString());
    });
    connect(&pipe, &PipeSocket::PipeSocket_PipeBrokenSign, this,
            [this] { sideDown(Side::Pipe, QStringLiteral("broken: ") + pipe.errorString()); });
}

// Both sides close as the window's do: the device drains for a moment, the server sees the
// client go.
Service::~Service()
{
    route.setSerialPort(nullptr);
}

// Without reconnect a device that did not open has ended the program: the pipe is left alone,
// where another instance may be the client.
void Service::start()
{
    EventLog::write(EventLog::Kind::Change,
                    QStringLiteral("tarvik %1: device %2 at %3; pipe %4")
                        .arg(QCoreApplication::applicationVersion(), deviceName(),
                             LineSettings::from(options.portSettings()).summary(),
                             pipe.location()));
    openDevice();
    if (port->isOpen() || options.reconnect)
        openPipe();
}

// A port whose device went away goes with it; one that did not open is asked again, so that it
// says each reason once.
void Service::openDevice()
{
    if (!port || port->isOpen()) {
        route.setSerialPort(nullptr);
        port = std::make_unique<SerialPort>(deviceName(), options.portSettings(),
                                            SerialPort::EventDriven);
        connect(port.get(), &SerialPort::deviceLost, this,
                [this] { sideDown(Side::Device, QStringLiteral("the device went away")); });
    }
    if (!route.openSerialPort(port.get()))
        return sideDown(Side::Device, QStringLiteral("cannot open: ") + port->failureReason());
    sideUp(Side::Device, QStringLiteral("open"));
}

// Said once for each new reason, not at every attempt.
void Service::sideDown(Side side, const QString &reason)
{
    QTimer *retry = side == Side::Device ? deviceRetry : pipeRetry;
    if (retry->isActive())
        return;
    if (!options.reconnect) {
        log(side, EventLog::Kind::Failure, reason + QStringLiteral("; stopping"));
        failure = QStringLiteral("%1: %2").arg(sideName(side), reason);
        QCoreApplication::exit(FailureExitCode);
        return;
    }
    if (lastReport(side) != reason)
        log(side, EventLog::Kind::Failure, reason + QStringLiteral("; trying again every second"));
    lastReport(side) = reason;
    retry->start();
}

void Service::sideUp(Side side, const QString &what)
{
    lastReport(side).clear();
    log(side, EventLog::Kind::Change, what);
    const qint64 dropped =
        side == Side::Pipe ? route.takeDroppedFromDevice() : route.takeDroppedFromPipe();
    if (dropped > 0)
        log(side == Side::Pipe ? Side::Device : Side::Pipe, EventLog::Kind::Warning,
            QStringLiteral("%1 bytes dropped while the other side was not there").arg(dropped));
}

void Service::log(Side side, EventLog::Kind kind, const QString &message) const
{
    EventLog::write(kind, QStringLiteral("%1: %2").arg(sideName(side), message));
}

// The pipe as the system names it: on Linux the socket's path, not a Windows name.
QString Service::sideName(Side side) const
{
    return side == Side::Device ? QStringLiteral("device %1").arg(deviceName())
                                : QStringLiteral("pipe %1").arg(pipe.location());
}

QString Service::deviceName() const
{
    return options.port.isEmpty() ? DefaultPort : options.port;
}

QString &Service::lastReport(Side side)
{
    return side == Side::Device ? deviceReport : pipeReport;
}
