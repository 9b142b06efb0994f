#include "service.h"
#include "linesettings.h"
#include "termination.h"
#include "tracefile.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace {

const QString DefaultPort = QStringLiteral("COM1");

} // namespace

Service::Service(const Options &options, TraceFile *trace, QObject *parent)
    : QObject(parent)
    , options(options)
{
    bridge.setTrace(trace);
    bridge.setPipe(options.pipeOptions());
    bridge.setReconnect(options.reconnect);
    connect(&bridge, &Bridge::opened, this, &Service::sideUp);
    connect(&bridge, &Bridge::failed, this, &Service::sideDown);
    connect(&bridge, &Bridge::lost, this, &Service::sideDown);
    connect(&bridge, &Bridge::serving, this, [this] {
        log(Side::Pipe, EventLog::Kind::Change, QStringLiteral("serving, waiting for a client"));
    });
    connect(&bridge, &Bridge::clientLeft, this, &Service::clientLeft);
    connect(&bridge, &Bridge::serverQuiet, this, [this](bool quiet, const QString &what) {
        log(Side::Pipe, quiet ? EventLog::Kind::Warning : EventLog::Kind::Change, what);
    });
    connect(&bridge, &Bridge::clientRefused, this, [this](const QString &who, const QString &why) {
        log(Side::Pipe, EventLog::Kind::Warning, QStringLiteral("refused %1: %2").arg(who, why));
    });
    connect(&bridge, &Bridge::acceptFailed, this, [this](const QString &why) {
        const QString what = QStringLiteral("a client could not be taken: ") + why;
        if (std::exchange(lastReport(Side::Pipe), what) != what)
            log(Side::Pipe, EventLog::Kind::Failure, what + QStringLiteral("; trying again"));
    });
}

int Service::runUntilQuit(const Options &options, TraceFile *trace, QString (*request)(),
                          void (*running)())
{
    int status = 0;
    QString reason;
    {
        Service service(options, trace);
        onRequest(Request::Counters, &service, [&service] { service.logCounts(); });
        onRequest(Request::Break, &service, [&service] { service.sendBreak(); });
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
        service.logCounts();
    }
    // The trace's end, and what it could not write, comes before the last line.
    if (trace != nullptr)
        trace->finish();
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
    EventLog::write(
        EventLog::Kind::Change,
        QStringLiteral("tarvik %1: device %2 at %3; %4 %5")
            .arg(QCoreApplication::applicationVersion(), device,
                 LineSettings::from(options.portSettings()).summary(),
                 bridge.isServing() ? QStringLiteral("serving pipe") : QStringLiteral("pipe"),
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
    // Expected of a VM that restarts or a device unplugged a while: a warning, not what stops it.
    if (lastReport(side) != what)
        log(side, EventLog::Kind::Warning, what + QStringLiteral("; trying again every second"));
    lastReport(side) = what;
}

void Service::sideUp(Side side)
{
    lastReport(side).clear();
    const QString client = bridge.pipeClient();
    // The start line tells what was chosen; a device that runs another setting is told here.
    const QString runs = bridge.deviceLine();
    const bool asChosen = runs == LineSettings::from(options.portSettings()).summary();
    if (side == Side::Device)
        log(side, EventLog::Kind::Change,
            asChosen ? QStringLiteral("open") : QStringLiteral("open at %1").arg(runs));
    else
        log(side, EventLog::Kind::Change,
            client.isEmpty() ? QStringLiteral("connected")
                             : QStringLiteral("client %1 connected").arg(client));
    const Side other = side == Side::Device ? Side::Pipe : Side::Device;
    const qint64 dropped = bridge.takeDropped(other);
    if (dropped > 0)
        log(other, EventLog::Kind::Warning,
            QStringLiteral("%1 bytes dropped while the other side was not there").arg(dropped));
}

// A client that leaves is no failure: the pipe is served on for the next.
void Service::clientLeft(const QString &who, const QString &why, qint64 dropped)
{
    log(Side::Pipe, EventLog::Kind::Change, QStringLiteral("client %1 left: %2").arg(who, why));
    if (dropped > 0)
        log(Side::Pipe, EventLog::Kind::Warning,
            QStringLiteral("%1 bytes the client had not taken were dropped").arg(dropped));
}

void Service::logCounts() const
{
    EventLog::write(EventLog::Kind::Change,
                    QStringLiteral("counted: %1").arg(Bridge::describe(bridge.counts())));
}

void Service::sendBreak()
{
    const QString why = bridge.sendBreak(options.breakMs);
    if (why.isEmpty())
        log(Side::Device, EventLog::Kind::Change,
            QStringLiteral("break of %1 ms sent").arg(options.breakMs));
    else
        log(Side::Device, EventLog::Kind::Warning, QStringLiteral("no break sent: ") + why);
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
