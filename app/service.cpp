#include "service.h"
#include "serialport.h"
#include "systemtext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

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
        log(side, reason + QStringLiteral("; stopping"));
        QCoreApplication::exit(FailureExitCode);
        return;
    }
    if (lastReport(side) != reason)
        log(side, reason + QStringLiteral("; trying again every second"));
    lastReport(side) = reason;
    retry->start();
}

void Service::sideUp(Side side, const QString &what)
{
    lastReport(side).clear();
    log(side, what);
    const qint64 dropped =
        side == Side::Pipe ? route.takeDroppedFromDevice() : route.takeDroppedFromPipe();
    if (dropped > 0)
        log(side == Side::Pipe ? Side::Device : Side::Pipe,
            QStringLiteral("%1 bytes dropped while the other side was not there").arg(dropped));
}

void Service::log(Side side, const QString &message) const
{
    const QString when = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    const QString what = side == Side::Device ? QStringLiteral("device %1").arg(deviceName())
                                              : QStringLiteral("pipe %1").arg(pipe.name());
    const QString line = SystemText::printable(QStringLiteral("%1: %2").arg(what, message));
    std::fprintf(stderr, "%s %s\n", qPrintable(when), SystemText::toBytes(line).constData());
    std::fflush(stderr);
}

QString Service::deviceName() const
{
    return options.port.isEmpty() ? DefaultPort : options.port;
}

QString &Service::lastReport(Side side)
{
    return side == Side::Device ? deviceReport : pipeReport;
}
