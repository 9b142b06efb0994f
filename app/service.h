#ifndef SERVICE_H
#define SERVICE_H

#include "bridge.h"
#include "eventlog.h"
#include "options.h"

#include <QObject>
#include <QString>

// Tarvik without its window: opens both sides at start and joins them, logging each event once.
// Serving the pipe, it waits for clients for ever: one that leaves is not a failure.
// With reconnect a side that is down is tried again every second, and each outage is said once,
// however many attempts it takes; without, a side that fails ends the program.
class Service : public QObject
{
    Q_OBJECT

public:
    static constexpr int FailureExitCode = 1;

    explicit Service(const Options &options, QObject *parent = nullptr);

    void start();
    // Why the program ends, when a side failed it; empty otherwise.
    QString stopReason() const { return failure; }

private:
    using Side = Bridge::Side;

    void sideDown(Side side, const QString &what);
    void sideUp(Side side);
    void clientLeft(const QString &who, const QString &why, qint64 dropped);
    void log(Side side, EventLog::Kind kind, const QString &message) const;
    QString sideName(Side side) const;
    QString &lastReport(Side side);

    Options options;
    Bridge bridge;
    QString deviceReport;
    QString pipeReport;
    QString failure;
};

#endif // SERVICE_H
