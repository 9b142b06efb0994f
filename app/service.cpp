#include "service.h"
#include "linesettings.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

const QString DefaultPort = QStringLiteral("COM1");

} // namespace

Service::Service(const Options &options, QObject *parent)
    : QObject(parent)
    , options(options)
{
    bridge.setPipeName(options.fullPipeName());
    bridge.setPipeOwner(options.pipeOwner);
    bridge.setReconnect(options.reconnect);
    connect(&bridge, &Bridge::opened, this, &Service::sideUp);
    connect(&bridge, &Bridge::failed, this, &Service::sideDown);
    connect(&bridge, &Bridge::lost, this, &Service::sideDown);
}

int Service::runUntilQuit(const Options &options, QString (*request)(), void (*running)())
{
    int status = 0;
    QString reason;
    {
        Service service(options);
        QMetaObject::invokeMethod(
            &service,
            [&service, running] {
                service.start();
                if (running)
                    running();
            },
            Qt::QueuedConnection);
        status = QCoreApplication::exec();
        reason = service.stopReason();
    }
    // Said once both sides are closed, so that a stop is told apart from a quiet bridge.
    const QString requested = request();
    EventLog::write(status == 0 ? EventLog::Kind::Change : EventLog::Kind::Failure,
                    QStringLiteral("stopped: %1; exit status %2")
                        .arg(requested.isEmpty() ? reason : requested)
                        .arg(status));
    return status;
}

// Without reconnect a device that did not open has ended the program: the pipe is left alone,
// where another instance may be the client.
void Service::start()
{
    const QString device = options.port.isEmpty() ? DefaultPort : options.port;
    EventLog::write(EventLog::Kind::Change,
                    QStringLiteral("tarvik %1: device %2 at %3; pipe %4")
                        .arg(QCoreApplication::applicationVersion(), device,
                             LineSettings::from(options.portSettings()).summary(),
                             bridge.pipeLocation()));
    if (bridge.openDevice(device, options.portSettings()) || options.reconnect)
        bridge.openPipe();
}

// Said once for each new reason, not at every attempt.
void Service::sideDown(Side side, const QString &what)
{
    if (!options.reconnect) {
        log(side, EventLog::Kind::Failure, what + QStringLiteral("; stopping"));
        failure = QStringLiteral("%1: %2").arg(sideName(side), what);
        QCoreApplication::exit(FailureExitCode);
        return;
    }
    if (lastReport(side) != what)
        log(side, EventLog::Kind::Failure, what + QStringLiteral("; trying again every second"));
    lastReport(side) = what;
}

void Service::sideUp(Side side)
{
    lastReport(side).clear();
    log(side, EventLog::Kind::Change,
        side == Side::Device ? QStringLiteral("open") : QStringLiteral("connected"));
    const Side other = side == Side::Device ? Side::Pipe : Side::Device;
    const qint64 dropped = bridge.takeDropped(other);
    if (dropped > 0)
        log(other, EventLog::Kind::Warning,
            QStringLiteral("%1 bytes dropped while the other side was not there").arg(dropped));
}

void Service::log(Side side, EventLog::Kind kind, const QString &message) const
{
    EventLog::write(kind, QStringLiteral("%1: %2").arg(sideName(side), message));
}

// The pipe as the system names it: on Linux the socket's path, not a Windows name.
QString Service::sideName(Side side) const
{
    return side == Side::Device ? QStringLiteral("device %1").arg(bridge.deviceName())
                                : QStringLiteral("pipe %1").arg(bridge.pipeLocation());
}

QString &Service::lastReport(Side side)
{
    return side == Side::Device ? deviceReport : pipeReport;
}
