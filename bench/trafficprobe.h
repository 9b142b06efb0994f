#ifndef TRAFFICPROBE_H
#define TRAFFICPROBE_H

#include <chrono>
#include <cstdint>

// Sends bytes into one end of the route under test and takes them out at the other, both ends
// being non-blocking descriptors held by the benchmark.
class TrafficProbe
{
public:
    struct Latency
    {
        double p50Ms = 0;
        double p99Ms = 0;
        double maxMs = 0;
        int lost = 0;
    };

    struct Throughput
    {
        double bytesPerSecond = 0;
        std::uint64_t bytes = 0;
        // Every byte that came out was the one expected next.
        bool inOrder = true;
    };

    explicit TrafficProbe(int fromFd, int toFd);

    // One small message at a time, stamped when it is sent and timed when it has come out,
    // after a random pause so that the messages fall at every point of a poll period.
    Latency latency(int messages);
    // As fast as both ends take it, for the given time.
    Throughput throughput(std::chrono::milliseconds duration);
    // Reads both ends until nothing has come for a while, so that one run leaves nothing behind
    // for the next.
    void drain();

private:
    bool sendAll(const char *data, std::size_t size);
    bool receiveExactly(char *data, std::size_t size, std::chrono::steady_clock::time_point by);

    int from;
    int to;
};

#endif // TRAFFICPROBE_H
