#ifndef BENCHDRIVER_H
#define BENCHDRIVER_H

#include "trafficprobe.h"

#include <functional>
#include <string>
#include <vector>

class ChildProcess;
class PtyLine;

// Runs the same route, a pseudo-terminal joined to a local socket, once through Tarvik's window
// and once through socat, and prints what each costs and carries side by side, with the goals
// Tarvik is held to: first with the socket served by the benchmark, then served by the route
// (Tarvik's --listen, socat's UNIX-LISTEN) with the benchmark as its client.
class BenchDriver
{
public:
    explicit BenchDriver(const std::string &selfPath);

    int run();
    // The window with its monitor open and without, alone.
    int runMonitor();
    // The headless program beside socat alone.
    int runHeadless();
    // Traced beside untraced alone.
    int runTraced();

private:
    enum class Subject { Tarvik, Socat };
    // Which end of the pipe the route is.
    enum class End { Client, Server };

    struct Figures
    {
        TrafficProbe::Latency serialToPipe;
        TrafficProbe::Latency pipeToSerial;
        TrafficProbe::Throughput serialToPipeRate;
        TrafficProbe::Throughput pipeToSerialRate;
        TrafficProbe::Throughput floodToPipe;
        TrafficProbe::Throughput floodToSerial;
        TrafficProbe::Throughput stall;
        double idleCpu = 0;
        double idleWakeups = -1;
        double serialToPipeCpu = 0;
        double pipeToSerialCpu = 0;
        // Negative where it was not or could not be measured.
        double stallGapMs = -1;
        long stallGrowthKiB = -1;
        long peakKiB = 0;
        double startMs = 0;
        // Bytes taken for the device and dropped when ended mid-flood; negative where unknown.
        long closeDrops = -1;
    };

    struct Goal
    {
        std::string text;
        bool met;
        // Measured once, with the client's figures.
        bool clientOnly = false;
    };
    // What is measured once the route is up: the far ends of its device and of its pipe.
    using RouteWork = std::function<void(ChildProcess *child, int serialFd, int pipeFd)>;
    // The window with its monitor open beside the window without it, as the pipe's client: a
    // flood each, then clicks on the monitor's Pause during another flood.
    struct MonitorFigures
    {
        Figures plain;
        Figures shown;
        TrafficProbe::Throughput clickedToPipe;
        TrafficProbe::Throughput clickedToSerial;
        // From each click's command to its button painted; negative where it was not answered.
        std::vector<double> clickMs;
    };

    bool measureBoth(End end, Figures *tarvik, Figures *socat);
    // The throughput each way of Tarvik as the client, every chunk traced to a file or not.
    bool measureTraced(bool traced, Figures *figures);
    bool measure(Subject subject, End end, Figures *figures);
    // Brings the route up between a pseudo-terminal and a socket of a private directory, runs
    // work on it, and takes it down in order.
    bool onRoute(Subject subject, End end, bool traced, Figures *figures, const RouteWork &work);
    bool startTarvik(ChildProcess *child, const std::string &directory, End end, Figures *figures,
                     bool traced = false);
    bool startSocat(ChildProcess *child, const PtyLine &line, const std::string &directory,
                    End end);
    void measureTraffic(Subject subject, ChildProcess *child, int serialFd, int pipeFd,
                        Figures *figures);
    static void measureIdle(const ChildProcess &child, Figures *figures);
    void measureStall(Subject subject, ChildProcess *child, TrafficProbe *probe, Figures *figures);
    static long measureCloseDrops();
    static bool floodWhole(const Figures &figures);
    static bool bytesRight(const Figures &figures);
    void printTable(const Figures &tarvik, const Figures &socat) const;
    void printChecks(const Figures &tarvik, const Figures &socat) const;
    void printGoals(const Figures &tarvik, const Figures &socat, End end) const;
    void printNotes(const Figures &tarvik, const Figures &socat) const;
    void printTraced(const Figures &plain, const Figures &traced) const;
    bool measureMonitor(MonitorFigures *figures);
    static void floodOnce(int serialFd, int pipeFd, Figures *figures);
    static void clickDuringFlood(ChildProcess *child, int serialFd, int pipeFd,
                                 MonitorFigures *figures);
    static bool monitorWhole(const MonitorFigures &figures);
    static bool clickedWhole(const MonitorFigures &figures);
    static void printMonitor(const MonitorFigures &figures);

    // The headless program or socat between a pseudo-terminal and the benchmark's socket.
    struct HeadlessFigures
    {
        // Negative where it was not or could not be measured.
        double startMs = -1;
        double privateKiB = -1;
        double residentKiB = -1;
        double callsToDevice = -1;
        double callsToPipe = -1;
    };
    // What a traced run wrote, read back from its file once the program ended.
    struct TraceCount
    {
        bool read = false;
        long long deviceToPipe = 0;
        long long pipeToDevice = 0;
        long long droppedLines = 0;
        // What the traced trials carried, each way.
        long long carriedToPipe = 0;
        long long carriedToDevice = 0;
    };

    // Trials of each, Tarvik's and socat's in turn, shown as their medians with each ratio the
    // median of the pairs' own.
    bool measurePairs(End end, Figures *tarvik, Figures *socat);
    static Figures medianOf(const std::vector<Figures> &trials);
    void collectPairRatios(End end, const std::vector<Figures> &tarvik,
                           const std::vector<Figures> &socat);
    bool measureHeadlessPairs();
    bool measureHeadless(Subject subject, HeadlessFigures *figures);
    bool measureOneMore(Subject subject, HeadlessFigures *figures);
    bool startHeadless(Subject subject, ChildProcess *child, const PtyLine &line,
                       const std::string &directory);
    void printHeadless() const;
    bool measureTracedPairs(Figures *plain, Figures *traced);
    bool measureTracedWhole(Figures *figures);
    void printTracedTables(const Figures &untraced, const Figures &traced) const;
    void printTraceWhole() const;

    std::string self;
    std::string socatCommand[2];
    // The window started next shows its monitor.
    bool monitorShown = false;
    // Where the traced run writes its trace; empty for the route's own directory.
    std::string tracePath;
    TraceCount traceCount;
    std::vector<HeadlessFigures> headless[2];
};

#endif // BENCHDRIVER_H
