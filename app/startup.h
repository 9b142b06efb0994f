#ifndef STARTUP_H
#define STARTUP_H

#include "logfile.h"
#include "tracefile.h"

#include <QString>

struct Options;

// What every way of running a bridge opens before it, in the window, headless in a console or as
// a Windows service: the accounts it names looked up, the log file and the trace opened, each
// refused as a bad option is, before any device or pipe is touched. The trace is finished and
// the log file closed when this goes, after the bridge.
class Startup
{
public:
    explicit Startup(const Options &options);
    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    // Why the bridge may not start, in one line for the user; empty when it may.
    QString refusal() const { return why; }
    TraceFile *trace() { return &traceFile; }

private:
    QString refuse(const Options &options);

    LogFile logFile;
    TraceFile traceFile;
    QString why;
};

#endif // STARTUP_H
