#ifndef SERVICE_H
#define SERVICE_H

#include "bridge.h"
#include "eventlog.h"
#include "options.h"

#include <QObject>
#include <QString>

class TraceFile;

// Tarvik without its window: opens both sides at start and joins them, logging each event once.
// Serving the pipe, it waits for clients for ever: one that leaves is not a failure.
// With reconnect a side that is down is tried again every second, and each outage is said once,
// however many attempts it takes; without, a side that fails ends the program.
class Service : public QObject
{
    Q_OBJECT

public:
    static constexpr int FailureExitCode = 1;

    // The trace, if any, is the caller's and outlives the service.
    explicit Service(const Options &options, TraceFile *trace = nullptr, QObject *parent = nullptr);

    // Runs a bridge in the application's event loop until the loop ends, then says in a last line
    // why: the request that ended it, which request() names (empty when none came), or the side
    // that failed it. running() is called once the bridge has started. The exit status.
    static int runUntilQuit(const Options &options, TraceFile *trace, QString (*request)(),
                            void (*running)() = nullptr);

    void start();
    // One line with what crossed and what was dropped each way since start.
    void logCounts() const;
    // Holds the device's line in break for the length asked for, and says so or why not.
    void sendBreak();
    // Why the program ends, when a side failed it; empty otherwise.
    QString stopReason() const { return failure; }

private:
    using Side = Bridge::Side;

    void sideDown(Side side, const QString &what);
    void sideUp(Side side);
    void clientLeft(const QString &who, const QString &why, qint64 dropped);
    void log(Side side, EventLog::Kind kind, const QString &message) const;
    QString &lastReport(Side side);

    Options options;
    Bridge bridge;
    QString deviceReport;
    QString pipeReport;
    QString failure;
};

#endif // SERVICE_H
