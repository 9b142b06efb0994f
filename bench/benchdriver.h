#ifndef BENCHDRIVER_H
#define BENCHDRIVER_H

#include "trafficprobe.h"

#include <string>

class ChildProcess;
class PtyLine;

// Runs the same route, a pseudo-terminal joined to a local socket server, once through Tarvik's
// window and once through socat, and prints what each costs and carries side by side.
class BenchDriver
{
public:
    explicit BenchDriver(const std::string &selfPath);

    int run();

private:
    enum class Subject { Tarvik, Socat };

    struct Figures
    {
        TrafficProbe::Latency serialToPipe;
        TrafficProbe::Latency pipeToSerial;
        TrafficProbe::Throughput serialToPipeRate;
        TrafficProbe::Throughput pipeToSerialRate;
        double idleCpu = 0;
        double serialToPipeCpu = 0;
        double pipeToSerialCpu = 0;
        long peakKiB = 0;
        double startMs = 0;
    };

    bool measure(Subject subject, Figures *figures);
    bool startTarvik(ChildProcess *child, const std::string &directory, Figures *figures);
    bool startSocat(ChildProcess *child, const PtyLine &line, const std::string &directory);
    void measureTraffic(ChildProcess *child, int serialFd, int pipeFd, Figures *figures);
    void printTable(const Figures &tarvik, const Figures &socat) const;

    std::string self;
    std::string socatCommand;
};

#endif // BENCHDRIVER_H
