#ifndef NETWORKBENCH_H
#define NETWORKBENCH_H

#include "trafficprobe.h"

#include <string>
#include <vector>

class ChildProcess;

// The routes across machines, headless, each beside socat on the same kind of route, in
// alternating trials: a pseudo-terminal joined to a TCP server of the benchmark's (Tarvik's
// tcp:// pipe end, socat's TCP connector), and a pseudo-terminal behind ser2net joined to a
// local socket of the benchmark's (Tarvik's rfc2217:// device through ser2net's RFC 2217
// accepter, socat through a raw TCP accepter of the same ser2net); and a pseudo-terminal served
// over RFC 2217 by Tarvik and by ser2net, each reached by Tarvik's rfc2217:// device.
class NetworkBench
{
public:
    int run();

private:
    enum class Subject { Tarvik, Socat };
    enum class Route { TcpPipe, Ser2net, Served };

    struct Figures
    {
        TrafficProbe::Latency serialToPipe;
        TrafficProbe::Latency pipeToSerial;
        TrafficProbe::Throughput serialToPipeRate;
        TrafficProbe::Throughput pipeToSerialRate;
        // How long the second of two small messages sent 0.2 ms apart took, serial->pipe.
        TrafficProbe::Latency followUp;
        bool up = false;
    };

    Figures trial(Route route, Subject subject);
    bool startTcpPipe(Subject subject, ChildProcess *child, const std::string &device, int *pipeFd);
    bool startSer2net(Subject subject, ChildProcess *ser2net, ChildProcess *child,
                      const std::string &device, const std::string &directory, int *pipeFd);
    bool startServed(Subject subject, ChildProcess *server, ChildProcess *child,
                     const std::string &device, const std::string &directory);
    static bool startSer2netOn(ChildProcess *ser2net, const std::string &device,
                               const std::string &directory,
                               const std::vector<std::string> &accepters);
    static void measure(int serialFd, int pipeFd, Figures *figures);
    static TrafficProbe::Latency followUps(int serialFd, int pipeFd, int pairs);
    static Figures median(const std::vector<Figures> &trials);
    void printTable(Route route, const Figures &tarvik, const Figures &socat) const;

    std::string socatCommand[2];
};

#endif // NETWORKBENCH_H
