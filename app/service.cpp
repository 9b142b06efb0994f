#include "service.h"
#include "bridgeevents.h"
#include "linesettings.h"
#include "termination.h"
#include "tracefile.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

Service::Service(const Options &options, TraceFile *trace, QObject *parent)
    : QObject(parent)
    , options(options)
{
    bridge.setTrace(trace);
    bridge.setPipe(options.pipeOptions());
    bridge.setReconnect(options.reconnect);
    connect(&bridge, &Bridge::opened, this, &Service::sideUp);
    connect(&bridge, &Bridge::dropped, this, [this](Side from, qint64 bytes) {
        log(from, EventLog::Kind::Warning, BridgeEvents::droppedMeanwhile(bytes));
    });
    connect(&bridge, &Bridge::failed, this, &Service::sideDown);
    connect(&bridge, &Bridge::lost, this, &Service::sideDown);
    connect(&bridge, &Bridge::serving, this,
            [this] { log(Side::Pipe, EventLog::Kind::Change, BridgeEvents::serving()); });
    connect(&bridge, &Bridge::clientLeft, this, &Service::clientLeft);
    connect(&bridge, &Bridge::lineRestored, this,
            [this](const QString &what) { log(Side::Device, EventLog::Kind::Change, what); });
    connect(&bridge, &Bridge::serverQuiet, this, [this](bool quiet, const QString &what) {
        log(Side::Pipe, quiet ? EventLog::Kind::Warning : EventLog::Kind::Change, what);
    });
    connect(&bridge, &Bridge::clientRefused, this, [this](const QString &who, const QString &why) {
        log(Side::Pipe, EventLog::Kind::Warning, BridgeEvents::refused(who, why));
    });
    connect(&bridge, &Bridge::acceptFailed, this, [this](const QString &why) {
        const QString what = BridgeEvents::acceptFailed(why);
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
    const QString &device = options.port;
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
        failure = QStringLiteral("%1: %2").arg(bridge.sideName(side), what);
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
    // The start line tells what was chosen; a device that runs another setting is told here.
    log(side, EventLog::Kind::Change,
        side == Side::Device ? BridgeEvents::deviceOpen(bridge.deviceRunsInstead())
                             : BridgeEvents::pipeConnected(bridge.pipeClient()));
}

// A client that leaves is no failure: the pipe is served on for the next.
void Service::clientLeft(const QString &who, const QString &why, qint64 dropped)
{
    log(Side::Pipe, EventLog::Kind::Change, BridgeEvents::clientLeft(who, why));
    if (dropped > 0)
        log(Side::Pipe, EventLog::Kind::Warning, BridgeEvents::clientDropped(dropped));
}

void Service::logCounts() const
{
    EventLog::write(EventLog::Kind::Change, BridgeEvents::counted(bridge.counts()));
}

void Service::sendBreak()
{
    const QString why = bridge.sendBreak(options.breakMs);
    if (why.isEmpty())
        log(Side::Device, EventLog::Kind::Change, BridgeEvents::breakSent(options.breakMs));
    else
        log(Side::Device, EventLog::Kind::Warning, BridgeEvents::noBreak(why));
}

void Service::log(Side side, EventLog::Kind kind, const QString &message) const
{
    EventLog::write(kind, QStringLiteral("%1: %2").arg(bridge.sideName(side), message));
}

QString &Service::lastReport(Side side)
{
    return side == Side::Device ? deviceReport : pipeReport;
}
