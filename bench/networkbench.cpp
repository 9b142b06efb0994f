#include "networkbench.h"

#include "childprocess.h"
#include "ptyline.h"
#include "socketlistener.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Trials = 3;
constexpr int Messages = 500;
constexpr int FollowUpPairs = 300;
constexpr auto FollowUpGap = std::chrono::microseconds(200);
constexpr auto RateRun = std::chrono::seconds(5);
constexpr auto Settle = std::chrono::milliseconds(1000);
constexpr int StartTimeoutMs = 20000;
constexpr int EndTimeoutMs = 5000;
constexpr double BytesPerKB = 1000;
const char Ser2net[] = "/usr/sbin/ser2net";

// What Tarvik is held to on these routes.
constexpr double LatencyP50Factor = 1.5;
constexpr double ThroughputShare = 0.8;
constexpr double FollowUpMs = 1;

// A server of the benchmark's on loopback, at a port the system chooses.
int listenTcp(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The benchmark's own end sends at once, so that only the route's delays are measured.
int acceptTcp(int listenFd, int timeoutMs)
{
    pollfd waiting{listenFd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0)
        return -1;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A port no one listens on now, for ser2net to take.
int freePort()
{
    int port = 0;
    const int fd = listenTcp(&port);
    ::close(fd);
    return port;
}

bool answers(int port, int timeoutMs)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < limit) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool up =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void row(const std::string &measure, double tarvik, double socat, int decimals,
         const std::string &goal)
{
    std::printf("| %s | %s | %s | %s | %s |\n", measure.c_str(), number(tarvik, decimals).c_str(),
                number(socat, decimals).c_str(),
                socat > 0 ? (number(tarvik / socat, 2) + "x").c_str() : "-", goal.c_str());
}

} // namespace

int NetworkBench::run()
{
    bool right = true;
    for (const Route route : {Route::TcpPipe, Route::Ser2net, Route::Served}) {
        if (route != Route::TcpPipe && ::access(Ser2net, X_OK) != 0) {
            std::printf("\n%s is not installed: the route through ser2net is left out.\n", Ser2net);
            continue;
        }
        std::vector<Figures> tarvik;
        std::vector<Figures> socat;
        for (int i = 0; i < Trials; ++i) {
            std::fprintf(stderr, "network route %d, trial %d of %d...\n", int(route), i + 1,
                         Trials);
            tarvik.push_back(trial(route, Subject::Tarvik));
            socat.push_back(trial(route, Subject::Socat));
            right = right && tarvik.back().up && socat.back().up &&
                    tarvik.back().serialToPipeRate.inOrder &&
                    tarvik.back().pipeToSerialRate.inOrder;
        }
        printTable(route, median(tarvik), median(socat));
    }
    std::printf("\nsocat ran as: %s\nand through ser2net: %s\n", socatCommand[0].c_str(),
                socatCommand[1].c_str());
    std::fflush(stdout);
    return right ? EXIT_SUCCESS : EXIT_FAILURE;
}

NetworkBench::Figures NetworkBench::trial(Route route, Subject subject)
{
    Figures figures;
    SocketListener listener;
    PtyLine line(QStringLiteral("net0"), listener.directory());
    const std::string device = line.slavePath().toStdString();
    ChildProcess ser2net;
    ChildProcess child;
    int pipeFd = -1;
    const std::string directory = listener.directory().toStdString();
    const bool started =
        line.isValid() && (route == Route::TcpPipe ? startTcpPipe(subject, &child, device, &pipeFd)
                           : route == Route::Ser2net
                               ? startSer2net(subject, &ser2net, &child, device, directory, &pipeFd)
                               : startServed(subject, &ser2net, &child, device, directory));
    if (route != Route::TcpPipe && started)
        pipeFd = listener.takeClient(StartTimeoutMs);
    if (started && pipeFd >= 0) {
        std::this_thread::sleep_for(Settle);
        measure(line.masterFd(), pipeFd, &figures);
        figures.up = true;
    } else {
        std::fprintf(stderr, "the route did not come up\n");
    }
    for (ChildProcess *process : {&child, &ser2net}) {
        process->terminate();
        process->finish(EndTimeoutMs);
    }
    if (pipeFd >= 0)
        ::close(pipeFd);
    return figures;
}

// The benchmark is the TCP server the route connects to, as QEMU's server=on serial port is.
bool NetworkBench::startTcpPipe(Subject subject, ChildProcess *child, const std::string &device,
                                int *pipeFd)
{
    int port = 0;
    const int listenFd = listenTcp(&port);
    const std::string url = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> command{TARVIK_BINARY, "--headless", "--port",
                                     device,        "--pipe",     "tcp://" + url};
    if (subject == Subject::Socat) {
        command = {"socat", "OPEN:" + device + ",rawer", "TCP:" + url + ",nodelay"};
        socatCommand[0] = command[0] + " " + command[1] + " " + command[2];
    }
    const bool started = listenFd >= 0 && child->start(command, {});
    *pipeFd = started ? acceptTcp(listenFd, StartTimeoutMs) : -1;
    if (listenFd >= 0)
        ::close(listenFd);
    return started && *pipeFd >= 0;
}

// One ser2net, its device the pseudo-terminal, with an RFC 2217 accepter for Tarvik and a raw
// one for socat, which speaks no telnet. Neither waits to gather characters.
bool NetworkBench::startSer2net(Subject subject, ChildProcess *ser2net, ChildProcess *child,
                                const std::string &device, const std::string &directory,
                                int *pipeFd)
{
    const int telnetPort = freePort();
    const int rawPort = freePort();
    const int port = subject == Subject::Tarvik ? telnetPort : rawPort;
    if (!startSer2netOn(ser2net, device, directory,
                        {"telnet(rfc2217),tcp,127.0.0.1," + std::to_string(telnetPort),
                         "tcp,127.0.0.1," + std::to_string(rawPort)}) ||
        !answers(port, StartTimeoutMs))
        return false;
    const std::string pipe = directory + "/" + SocketListener::PipeName;
    std::vector<std::string> command{
        TARVIK_BINARY, "--headless", "--port", "rfc2217://127.0.0.1:" + std::to_string(port),
        "--baud",      "115200",     "--pipe", pipe};
    if (subject == Subject::Socat) {
        command = {"socat", "TCP:127.0.0.1:" + std::to_string(port) + ",nodelay",
                   "UNIX-CONNECT:" + pipe};
        socatCommand[1] = command[0] + " " + command[1] + " " + command[2];
    }
    *pipeFd = -1;
    return child->start(command, {});
}

// The pseudo-terminal served over RFC 2217, by Tarvik or by ser2net, and reached the same way
// in both: by Tarvik's rfc2217:// device, joined to a local socket of the benchmark's.
bool NetworkBench::startServed(Subject subject, ChildProcess *server, ChildProcess *child,
                               const std::string &device, const std::string &directory)
{
    const std::string port = std::to_string(freePort());
    const std::string url = "rfc2217://127.0.0.1:" + port;
    const bool started =
        subject == Subject::Tarvik
            ? server->start(
                  {TARVIK_BINARY, "--headless", "--listen", "--pipe", url, "--port", device}, {})
            : startSer2netOn(server, device, directory, {"telnet(rfc2217),tcp,127.0.0.1," + port});
    if (!started || !answers(std::stoi(port), StartTimeoutMs))
        return false;
    const std::string pipe = directory + "/" + SocketListener::PipeName;
    return child->start(
        {TARVIK_BINARY, "--headless", "--port", url, "--baud", "115200", "--pipe", pipe}, {});
}

// One ser2net, its device the pseudo-terminal, with these accepters; none waits to gather
// characters.
bool NetworkBench::startSer2netOn(ChildProcess *ser2net, const std::string &device,
                                  const std::string &directory,
                                  const std::vector<std::string> &accepters)
{
    const std::string config = directory + "/ser2net.yaml";
    std::ofstream file(config);
    file << "default:\n  name: mdns\n  value: false\n";
    for (std::size_t i = 0; i < accepters.size(); ++i)
        file << "connection: &c" << i << "\n  accepter: " << accepters[i]
             << "\n  connector: serialdev," << device
             << ",115200n81,local\n  options:\n    chardelay: false\n";
    file.close();
    return ser2net->start({Ser2net, "-n", "-c", config, "-P", directory + "/ser2net.pid"}, {});
}

void NetworkBench::measure(int serialFd, int pipeFd, Figures *figures)
{
    TrafficProbe serialToPipe(serialFd, pipeFd);
    TrafficProbe pipeToSerial(pipeFd, serialFd);
    serialToPipe.drain();
    pipeToSerial.drain();
    figures->serialToPipe = serialToPipe.latency(Messages);
    serialToPipe.drain();
    figures->pipeToSerial = pipeToSerial.latency(Messages);
    pipeToSerial.drain();
    figures->followUp = followUps(serialFd, pipeFd, FollowUpPairs);
    serialToPipe.drain();
    figures->serialToPipeRate = serialToPipe.throughput(RateRun);
    serialToPipe.drain();
    figures->pipeToSerialRate = pipeToSerial.throughput(RateRun);
    pipeToSerial.drain();
}

// Two small messages 0.2 ms apart into the device, then a pause: a route that holds the second
// until the first is acknowledged (Nagle's rule on its TCP socket) shows it here.
TrafficProbe::Latency NetworkBench::followUps(int serialFd, int pipeFd, int pairs)
{
    std::mt19937 random(20261219);
    std::vector<double> delays;
    TrafficProbe::Latency outcome;
    char buffer[256];
    for (int i = 0; i < pairs; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
        if (::write(serialFd, "first-of-pair\n", 14) != 14)
            return outcome;
        std::this_thread::sleep_for(FollowUpGap);
        const Clock::time_point sent = Clock::now();
        if (::write(serialFd, "second-of-pair\n", 15) != 15)
            return outcome;
        std::size_t received = 0;
        const Clock::time_point limit = sent + std::chrono::seconds(2);
        while (received < 29 && Clock::now() < limit) {
            pollfd readable{pipeFd, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(pipeFd, buffer, sizeof buffer);
            received += got > 0 ? std::size_t(got) : 0;
        }
        if (received < 29)
            ++outcome.lost;
        else
            delays.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty())
        return outcome;
    outcome.p50Ms = delays[delays.size() / 2];
    outcome.p99Ms = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    outcome.maxMs = delays.back();
    return outcome;
}

// Each figure the median of the trials', so that one slow trial does not decide.
NetworkBench::Figures NetworkBench::median(const std::vector<Figures> &trials)
{
    Figures all;
    const auto of = [&trials](auto pick) {
        std::vector<double> values;
        for (const Figures &figures : trials)
            values.push_back(pick(figures));
        return ::median(values);
    };
    all.serialToPipe.p50Ms = of([](const Figures &f) { return f.serialToPipe.p50Ms; });
    all.pipeToSerial.p50Ms = of([](const Figures &f) { return f.pipeToSerial.p50Ms; });
    all.serialToPipe.p99Ms = of([](const Figures &f) { return f.serialToPipe.p99Ms; });
    all.pipeToSerial.p99Ms = of([](const Figures &f) { return f.pipeToSerial.p99Ms; });
    all.followUp.p50Ms = of([](const Figures &f) { return f.followUp.p50Ms; });
    all.followUp.maxMs = of([](const Figures &f) { return f.followUp.maxMs; });
    all.serialToPipeRate.bytesPerSecond =
        of([](const Figures &f) { return f.serialToPipeRate.bytesPerSecond; });
    all.pipeToSerialRate.bytesPerSecond =
        of([](const Figures &f) { return f.pipeToSerialRate.bytesPerSecond; });
    return all;
}

void NetworkBench::printTable(Route route, const Figures &t, const Figures &s) const
{
    const bool tcp = route == Route::TcpPipe;
    const char *const titles[] = {
        "Tarvik's tcp:// pipe end beside socat's TCP connector, the benchmark the TCP server",
        "Tarvik's rfc2217:// device through ser2net's RFC 2217 accepter beside socat through a "
        "raw TCP accepter of the same ser2net",
        "Tarvik's RFC 2217 server (--listen --pipe rfc2217://) beside ser2net's RFC 2217 "
        "accepter on the same kind of device, each reached by Tarvik's rfc2217:// device"};
    std::printf("\n%s (median of %d alternating trials):\n\n", titles[int(route)], Trials);
    if (route == Route::Served)
        std::printf("| Measure | Tarvik | ser2net | Tarvik / ser2net | Goal |\n");
    else
        std::printf("| Measure | Tarvik | socat | Tarvik / socat | Goal |\n");
    std::printf("|---|---|---|---|---|\n");
    const std::string p50Goal = tcp ? "at most " + number(LatencyP50Factor, 1) + "x socat" : "-";
    const std::string rateGoal = tcp ? "at least " + number(ThroughputShare, 1) + "x socat" : "-";
    row("Latency serial->pipe p50 (ms)", t.serialToPipe.p50Ms, s.serialToPipe.p50Ms, 3, p50Goal);
    row("Latency pipe->serial p50 (ms)", t.pipeToSerial.p50Ms, s.pipeToSerial.p50Ms, 3, p50Goal);
    row("Latency serial->pipe p99 (ms)", t.serialToPipe.p99Ms, s.serialToPipe.p99Ms, 3, "-");
    row("Latency pipe->serial p99 (ms)", t.pipeToSerial.p99Ms, s.pipeToSerial.p99Ms, 3, "-");
    row("Throughput serial->pipe (kB/s)", t.serialToPipeRate.bytesPerSecond / BytesPerKB,
        s.serialToPipeRate.bytesPerSecond / BytesPerKB, 1, rateGoal);
    row("Throughput pipe->serial (kB/s)", t.pipeToSerialRate.bytesPerSecond / BytesPerKB,
        s.pipeToSerialRate.bytesPerSecond / BytesPerKB, 1, rateGoal);
    row("Second of two messages 0.2 ms apart, p50 (ms)", t.followUp.p50Ms, s.followUp.p50Ms, 3,
        tcp ? "at most " + number(FollowUpMs, 0) : "-");
    row("Second of two messages 0.2 ms apart, max (ms)", t.followUp.maxMs, s.followUp.maxMs, 3,
        "-");
    if (!tcp)
        return;
    const std::pair<const char *, bool> goals[] = {
        {"latency serial->pipe p50 at most 1.5x socat's",
         t.serialToPipe.p50Ms <= LatencyP50Factor * s.serialToPipe.p50Ms},
        {"latency pipe->serial p50 at most 1.5x socat's",
         t.pipeToSerial.p50Ms <= LatencyP50Factor * s.pipeToSerial.p50Ms},
        {"throughput serial->pipe at least 0.8x socat's",
         t.serialToPipeRate.bytesPerSecond >= ThroughputShare * s.serialToPipeRate.bytesPerSecond},
        {"throughput pipe->serial at least 0.8x socat's",
         t.pipeToSerialRate.bytesPerSecond >= ThroughputShare * s.pipeToSerialRate.bytesPerSecond},
        {"a message that follows another within a millisecond arrives within 1 ms (p50)",
         t.followUp.p50Ms <= FollowUpMs}};
    std::printf("\nGoals:\n");
    for (const auto &goal : goals)
        std::printf("- %s: %s\n", goal.first, goal.second ? "met" : "NOT MET");
}
