#ifndef SERVICE_H
#define SERVICE_H

#include "eventlog.h"
#include "options.h"
#include "pipesocket.h"
#include "route.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class SerialPort;

// Tarvik without its window: opens both sides at start and joins them, logging each change of
// state once. With reconnect it tries a side that is down again every
// second; without, a side that fails ends the program.
class Service : public QObject
{
    Q_OBJECT

public:
    static constexpr int RetryIntervalMs = 1000;
    static constexpr int FailureExitCode = 1;

    explicit Service(const Options &options, QObject *parent = nullptr);
    ~Service() override;

    void start();
    // Why the program ends, when a side failed it; empty otherwise.
    QString stopReason() const { return failure; }

private:
    enum class Side { Device, Pipe };

    void openDevice();
    void openPipe() { pipe.open(); }
    void sideDown(Side side, const QString &reason);
    void sideUp(Side side, const QString &what);
    void log(Side side, EventLog::Kind kind, const QString &message) const;
    QString sideName(Side side) const;
    QString &lastReport(Side side);
    QString deviceName() const;

    Options options;
    std::unique_ptr<SerialPort> port;
    PipeSocket pipe;
    Route route;
    QTimer *deviceRetry;
    QTimer *pipeRetry;
    QString deviceReport;
    QString pipeReport;
    QString failure;
};

#endif // SERVICE_H
