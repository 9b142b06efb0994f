#include "benchdriver.h"

#include "childprocess.h"
#include "ptyline.h"
#include "socketlistener.h"
#include "streampump.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char PortName[] = "COM1";
// List position of 256000 baud, the fastest rate the window offers.
const char FastestBaudIndex[] = "21";
constexpr double FastestBaud = 256000;
// 8N1: a start bit, eight data bits and a stop bit carry one byte.
constexpr double BitsPerByte = 10;

constexpr int Messages = 1000;
constexpr auto RateRun = std::chrono::seconds(10);
// Long enough that the kernel's 10 ms CPU ticks resolve 0.5 ms per second.
constexpr auto IdleRun = std::chrono::seconds(20);
constexpr std::uint64_t FloodBytes = 16 * 1024 * 1024;
constexpr auto FloodLimit = std::chrono::seconds(120);
constexpr auto StallLead = std::chrono::seconds(1);
constexpr auto StallPause = std::chrono::seconds(5);
constexpr auto StallTail = std::chrono::seconds(2);
constexpr auto StallLimit = std::chrono::seconds(15);
constexpr auto Settle = std::chrono::milliseconds(500);
constexpr int StartTimeoutMs = 20000;
constexpr int AnswerTimeoutMs = 10000;
constexpr int EndTimeoutMs = 5000;
constexpr double KiBPerMiB = 1024;
constexpr double BytesPerKB = 1000;
constexpr double BytesPerMB = 1e6;

// What Tarvik is held to.
constexpr double LatencyP50Factor = 2;
constexpr double LatencyP99Ms = 2;
constexpr double ThroughputShare = 0.5;
constexpr double IdleCpuMsPerS = 1;
constexpr double IdleWakeupsPerS = 5;
constexpr double LoopAbsenceMs = 50;
constexpr long StallGrowthKiB = 1024;
constexpr qsizetype CloseFloodBytes = 64 * 1024 * 1024;
constexpr qint64 CloseAfterBytes = 8 * 1024 * 1024;
const char MonitorBreakMs[] = "250";
constexpr double MonitorShare = 0.7;
constexpr double ClickMs = 100;
constexpr auto ClickEvery = std::chrono::milliseconds(100);
// Long enough for a score of clicks at the window's flood rate.
constexpr std::uint64_t ClickFloodBytes = 8 * FloodBytes;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// CPU seconds the child spent per second of wall time while work() ran.
template <typename Work>
double cpuWhile(const ChildProcess &child, Work work)
{
    const double cpuBefore = child.cpuSeconds();
    const Clock::time_point start = Clock::now();
    work();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (child.cpuSeconds() - cpuBefore) / wall;
}

std::string number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Two significant digits at least, so that a small ratio does not read as zero.
std::string ratio(double tarvik, double socat)
{
    if (socat <= 0)
        return "-";
    const double value = tarvik / socat;
    const int decimals = value >= 1 ? 2 : std::max(2, 1 - int(std::floor(std::log10(value))));
    return number(value, decimals) + "x";
}

void row(const std::string &measure, const std::string &tarvik, const std::string &socat,
         const std::string &ratio, const std::string &goal)
{
    std::printf("| %s | %s | %s | %s | %s |\n", measure.c_str(), tarvik.c_str(), socat.c_str(),
                ratio.c_str(), goal.c_str());
}

void row(const std::string &measure, double tarvik, double socat, int decimals,
         const std::string &goal = "-")
{
    row(measure, number(tarvik, decimals), number(socat, decimals), ratio(tarvik, socat), goal);
}

// A figure that may be missing: "-" for a negative value.
std::string figure(double value, int decimals)
{
    return value < 0 ? "-" : number(value, decimals);
}

const char *yesNo(bool value)
{
    return value ? "yes" : "no";
}

// Where the route serves the pipe, in the benchmark's private directory.
std::string servedPath(const std::string &directory)
{
    return directory + "/served.sock";
}

// Our own end as the route's client: asked again until the route serves, as QEMU redials.
int connectTo(const std::string &path, int timeoutMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < limit) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

} // namespace

BenchDriver::BenchDriver(const std::string &selfPath)
    : self(selfPath)
{
}

int BenchDriver::run()
{
    Figures tarvik;
    Figures socat;
    Figures servingTarvik;
    Figures servingSocat;
    Figures traced;
    MonitorFigures monitor;
    if (!measureBoth(End::Client, &tarvik, &socat) ||
        !measureBoth(End::Server, &servingTarvik, &servingSocat) || !measureTraced(&traced) ||
        !measureMonitor(&monitor))
        return EXIT_FAILURE;
    std::fprintf(stderr, "ending Tarvik in a flood...\n");
    tarvik.closeDrops = measureCloseDrops();
    std::printf("Tarvik the pipe's client, the benchmark its server:\n\n");
    printTable(tarvik, socat);
    printGoals(tarvik, socat, End::Client);
    std::printf("\nTarvik serving the pipe (--listen), the benchmark its client:\n\n");
    printTable(servingTarvik, servingSocat);
    printGoals(servingTarvik, servingSocat, End::Server);
    printTraced(tarvik, traced);
    printMonitor(monitor);
    printNotes(tarvik, socat);
    // The figures are for reading; only a route that lost or garbled bytes fails the run.
    const bool right = bytesRight(tarvik) && bytesRight(socat) && bytesRight(servingTarvik) &&
                       bytesRight(servingSocat) && traced.serialToPipeRate.inOrder &&
                       traced.pipeToSerialRate.inOrder && monitorWhole(monitor);
    if (right)
        return EXIT_SUCCESS;
    std::fprintf(
        stderr, "bytes came out wrong: Tarvik %s/%s, socat %s/%s\n",
        bytesRight(tarvik) ? "right" : "WRONG", bytesRight(servingTarvik) ? "right" : "WRONG",
        bytesRight(socat) ? "right" : "WRONG", bytesRight(servingSocat) ? "right" : "WRONG");
    return EXIT_FAILURE;
}

bool BenchDriver::measureBoth(End end, Figures *tarvik, Figures *socat)
{
    const char *role = end == End::Client ? "as the client" : "serving";
    std::fprintf(stderr, "measuring Tarvik %s...\n", role);
    if (!measure(Subject::Tarvik, end, tarvik))
        return false;
    std::fprintf(stderr, "measuring socat %s...\n", role);
    return measure(Subject::Socat, end, socat);
}

bool BenchDriver::measure(Subject subject, End end, Figures *figures)
{
    return onRoute(subject, end, false, figures,
                   [this, subject, figures](ChildProcess *child, int serialFd, int pipeFd) {
                       measureTraffic(subject, child, serialFd, pipeFd, figures);
                   });
}

bool BenchDriver::measureTraced(Figures *figures)
{
    std::fprintf(stderr, "measuring Tarvik as the client, traced...\n");
    return onRoute(Subject::Tarvik, End::Client, true, figures,
                   [figures](ChildProcess *, int serialFd, int pipeFd) {
                       TrafficProbe serialToPipe(serialFd, pipeFd);
                       TrafficProbe pipeToSerial(pipeFd, serialFd);
                       figures->serialToPipeRate = serialToPipe.throughput(RateRun);
                       serialToPipe.drain();
                       figures->pipeToSerialRate = pipeToSerial.throughput(RateRun);
                       pipeToSerial.drain();
                   });
}

bool BenchDriver::onRoute(Subject subject, End end, bool traced, Figures *figures,
                          const RouteWork &work)
{
    // The listener's private directory holds the socket and the device's alias, and goes with it.
    SocketListener listener;
    const std::string directory = listener.directory().toStdString();
    PtyLine line(QString::fromLatin1(PortName), listener.directory());
    if (!line.isValid())
        std::fprintf(stderr, "%s\n", qPrintable(line.errorString()));
    ChildProcess child;
    const double startedMs = nowMs();
    const bool started =
        listener.isListening() && line.isValid() &&
        (subject == Subject::Tarvik ? startTarvik(&child, directory, end, figures, traced)
                                    : startSocat(&child, line, directory, end));
    const int client = !started             ? -1
                       : end == End::Client ? listener.takeClient(StartTimeoutMs)
                                            : connectTo(servedPath(directory), StartTimeoutMs);
    if (client >= 0) {
        if (subject == Subject::Socat)
            figures->startMs = nowMs() - startedMs;
        work(&child, line.masterFd(), client);
    } else {
        std::fprintf(stderr, "the route did not come up\n");
    }
    // The window ends when its input closes and takes its port's lock file with it; a signal
    // would leave the lock behind.
    if (subject == Subject::Socat)
        child.terminate();
    child.finish(EndTimeoutMs);
    if (client >= 0)
        ::close(client);
    return client >= 0;
}

bool BenchDriver::startTarvik(ChildProcess *child, const std::string &directory, End end,
                              Figures *figures, bool traced)
{
    const double startedMs = nowMs();
    std::vector<std::string> arguments{self, "--window", directory};
    if (end == End::Server)
        arguments.insert(arguments.end(), {"--listen", servedPath(directory)});
    // A file in the private directory, on the same file system as a user's would be.
    if (traced)
        arguments.insert(arguments.end(), {"--trace", directory + "/trace.txt"});
    if (monitorShown)
        arguments.insert(arguments.end(), {"--monitor", MonitorBreakMs});
    if (!child->start(arguments, {{"QT_QPA_PLATFORM", "offscreen"},
                                  {"TMPDIR", directory},
                                  {"XDG_RUNTIME_DIR", directory}}))
        return false;
    const std::string shown = child->readLine(StartTimeoutMs);
    if (shown.rfind("shown ", 0) != 0)
        return false;
    figures->startMs = std::stod(shown.substr(shown.find(' ') + 1)) / 1e6 - startedMs;
    return child->sendLine(std::string("serial ") + PortName + " " + FastestBaudIndex) &&
           child->readLine(AnswerTimeoutMs) == "serial 1" && child->sendLine("pipe") &&
           child->readLine(AnswerTimeoutMs) == "pipe 1";
}

bool BenchDriver::startSocat(ChildProcess *child, const PtyLine &line, const std::string &directory,
                             End end)
{
    const std::string serialAddress = "OPEN:" + line.slavePath().toStdString() + ",rawer";
    const std::string pipeAddress =
        end == End::Client ? "UNIX-CONNECT:" + directory + "/" + SocketListener::PipeName
                           : "UNIX-LISTEN:" + servedPath(directory);
    socatCommand[int(end)] = "socat " + serialAddress + " " + pipeAddress;
    return child->start({"socat", serialAddress, pipeAddress}, {});
}

// CPU time per second, and wakeups per second of all its threads, while nothing moves.
void BenchDriver::measureIdle(const ChildProcess &child, Figures *figures)
{
    const long long switchesBefore = child.contextSwitches();
    const Clock::time_point start = Clock::now();
    figures->idleCpu = cpuWhile(child, [] { std::this_thread::sleep_for(IdleRun); });
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const long long switchesAfter = child.contextSwitches();
    if (switchesBefore >= 0 && switchesAfter >= 0)
        figures->idleWakeups = double(switchesAfter - switchesBefore) / wall;
}

void BenchDriver::measureTraffic(Subject subject, ChildProcess *child, int serialFd, int pipeFd,
                                 Figures *figures)
{
    TrafficProbe serialToPipe(serialFd, pipeFd);
    TrafficProbe pipeToSerial(pipeFd, serialFd);
    std::this_thread::sleep_for(Settle);
    serialToPipe.drain();
    measureIdle(*child, figures);
    figures->serialToPipe = serialToPipe.latency(Messages);
    serialToPipe.drain();
    figures->pipeToSerial = pipeToSerial.latency(Messages);
    pipeToSerial.drain();
    figures->serialToPipeCpu =
        cpuWhile(*child, [&] { figures->serialToPipeRate = serialToPipe.throughput(RateRun); });
    serialToPipe.drain();
    figures->pipeToSerialCpu =
        cpuWhile(*child, [&] { figures->pipeToSerialRate = pipeToSerial.throughput(RateRun); });
    pipeToSerial.drain();
    std::tie(figures->floodToPipe, figures->floodToSerial) =
        TrafficProbe::flood(&serialToPipe, &pipeToSerial, FloodBytes, FloodLimit);
    serialToPipe.drain();
    // The stall starts the peak afresh, so the one so far is kept first.
    figures->peakKiB = child->peakResidentKiB();
    measureStall(subject, child, &serialToPipe, figures);
    serialToPipe.drain();
    figures->peakKiB = std::max(figures->peakKiB, child->peakResidentKiB());
}

// The pipe's reader stops during a stream from the serial side: Tarvik is to slow the device
// rather than drop or hoard, and to keep answering meanwhile.
void BenchDriver::measureStall(Subject subject, ChildProcess *child, TrafficProbe *probe,
                               Figures *figures)
{
    const bool window = subject == Subject::Tarvik;
    const bool timed =
        window && child->sendLine("gap reset") && child->readLine(AnswerTimeoutMs) == "gap 0";
    const bool peakReset = child->resetPeakResident();
    const long before = child->residentKiB();
    figures->stall = probe->stall(StallLead, StallPause, StallTail, StallLimit);
    const long peak = std::max(child->peakResidentKiB(), child->residentKiB());
    if (peakReset && before >= 0)
        figures->stallGrowthKiB = peak - before;
    const std::string gap = timed && child->sendLine("gap") ? child->readLine(AnswerTimeoutMs) : "";
    if (gap.rfind("gap ", 0) == 0)
        figures->stallGapMs = std::stod(gap.substr(std::strlen("gap ")));
}

// The real program, headless, ended by SIGTERM while both ends send and read as fast as they can:
// what it had taken for the device and did not hand over is what it says it dropped at close.
long BenchDriver::measureCloseDrops()
{
    // The pumps write on until they find the program gone.
    std::signal(SIGPIPE, SIG_IGN);
    SocketListener listener;
    PtyLine line(QString::fromLatin1(PortName), listener.directory());
    QTemporaryDir logDirectory;
    const std::string log = logDirectory.filePath(QStringLiteral("log")).toStdString();
    const std::string socket = listener.directory().toStdString() + "/" + SocketListener::PipeName;
    ChildProcess child;
    const std::string command = "exec \"$0\" --headless --port \"$1\" --pipe \"$2\" 2>\"$3\"";
    if (!line.isValid() || !child.start({"/bin/sh", "-c", command, TARVIK_BINARY,
                                         line.slavePath().toStdString(), socket, log},
                                        {}))
        return -1;
    const int client = listener.takeClient(StartTimeoutMs);
    if (client < 0)
        return -1;
    StreamPump server(client);
    StreamPump device(line.takeMaster());
    server.send(QByteArray(CloseFloodBytes, 'p'));
    device.send(QByteArray(CloseFloodBytes, 'd'));
    const Clock::time_point start = Clock::now();
    while (device.receivedCount() < CloseAfterBytes && Clock::now() - start < FloodLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child.terminate();
    child.finish(EndTimeoutMs);
    QFile said(QString::fromStdString(log));
    if (!said.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression dropped(
        QStringLiteral("(\\d+) bytes the device had not taken"));
    return dropped.match(QString::fromLocal8Bit(said.readAll())).captured(1).toLong();
}

bool BenchDriver::floodWhole(const Figures &figures)
{
    return figures.floodToPipe.whole() && figures.floodToPipe.bytes == FloodBytes &&
           figures.floodToSerial.whole() && figures.floodToSerial.bytes == FloodBytes;
}

bool BenchDriver::bytesRight(const Figures &figures)
{
    return figures.serialToPipeRate.inOrder && figures.pipeToSerialRate.inOrder &&
           floodWhole(figures) && figures.stall.whole();
}

void BenchDriver::printTable(const Figures &tarvik, const Figures &socat) const
{
    const std::string p50Goal = "at most " + number(LatencyP50Factor, 0) + "x socat";
    const std::string p99Goal = "at most " + number(LatencyP99Ms, 0);
    std::printf("| Measure | Tarvik | socat | Tarvik / socat | Goal |\n");
    std::printf("|---|---|---|---|---|\n");
    const std::pair<const char *, const TrafficProbe::Latency Figures::*> latencies[] = {
        {"serial->pipe", &Figures::serialToPipe}, {"pipe->serial", &Figures::pipeToSerial}};
    for (const auto &latency : latencies) {
        const TrafficProbe::Latency &t = tarvik.*latency.second;
        const TrafficProbe::Latency &s = socat.*latency.second;
        const std::string name = std::string("Latency ") + latency.first;
        row(name + " p50 (ms)", t.p50Ms, s.p50Ms, 2, p50Goal);
        row(name + " p99 (ms)", t.p99Ms, s.p99Ms, 2, p99Goal);
        row(name + " max (ms)", t.maxMs, s.maxMs, 2);
    }
    const std::string rateGoal = "at least " + number(ThroughputShare, 1) + "x socat";
    row("Throughput serial->pipe (kB/s)", tarvik.serialToPipeRate.bytesPerSecond / BytesPerKB,
        socat.serialToPipeRate.bytesPerSecond / BytesPerKB, 1, rateGoal);
    row("Throughput pipe->serial (kB/s)", tarvik.pipeToSerialRate.bytesPerSecond / BytesPerKB,
        socat.pipeToSerialRate.bytesPerSecond / BytesPerKB, 1, rateGoal);
    printChecks(tarvik, socat);
}

void BenchDriver::printChecks(const Figures &tarvik, const Figures &socat) const
{
    row("CPU idle, both sides connected (ms/s)", tarvik.idleCpu * 1000, socat.idleCpu * 1000, 1,
        "at most " + number(IdleCpuMsPerS, 0));
    row("Wakeups idle, both sides connected (/s)", tarvik.idleWakeups, socat.idleWakeups, 2,
        "at most " + number(IdleWakeupsPerS, 0));
    row("CPU forwarding serial->pipe at full rate (ms/s)", tarvik.serialToPipeCpu * 1000,
        socat.serialToPipeCpu * 1000, 1);
    row("CPU forwarding pipe->serial at full rate (ms/s)", tarvik.pipeToSerialCpu * 1000,
        socat.pipeToSerialCpu * 1000, 1);
    row("Flood 16 MiB each way at once: byte-exact", yesNo(floodWhole(tarvik)),
        yesNo(floodWhole(socat)), "-", "yes");
    row("Flood serial->pipe (MB/s)", tarvik.floodToPipe.bytesPerSecond / BytesPerMB,
        socat.floodToPipe.bytesPerSecond / BytesPerMB, 1);
    row("Flood pipe->serial (MB/s)", tarvik.floodToSerial.bytesPerSecond / BytesPerMB,
        socat.floodToSerial.bytesPerSecond / BytesPerMB, 1);
    row("Stall, pipe reader stops 5 s: byte-exact", yesNo(tarvik.stall.whole()),
        yesNo(socat.stall.whole()), "-", "yes");
    row("Stall: longest event-loop absence (ms)", figure(tarvik.stallGapMs, 1),
        figure(socat.stallGapMs, 1), "-", "at most " + number(LoopAbsenceMs, 0));
    row("Stall: resident memory growth (KiB)", figure(double(tarvik.stallGrowthKiB), 0),
        figure(double(socat.stallGrowthKiB), 0), "-", "at most " + std::to_string(StallGrowthKiB));
    row("Peak resident memory (MiB)", tarvik.peakKiB / KiBPerMiB, socat.peakKiB / KiBPerMiB, 1);
    row("Start to window shown / socat connected (ms)", tarvik.startMs, socat.startMs, 0);
    row("Dropped at close, device sending and reading at full speed (bytes)",
        figure(double(tarvik.closeDrops), 0), "-", "-", "0");
}

void BenchDriver::printGoals(const Figures &t, const Figures &s, End end) const
{
    const Goal goals[] = {
        {"latency serial->pipe p50 at most 2x socat's",
         t.serialToPipe.p50Ms <= LatencyP50Factor * s.serialToPipe.p50Ms},
        {"latency pipe->serial p50 at most 2x socat's",
         t.pipeToSerial.p50Ms <= LatencyP50Factor * s.pipeToSerial.p50Ms},
        {"latency serial->pipe p99 at most 2 ms", t.serialToPipe.p99Ms <= LatencyP99Ms},
        {"latency pipe->serial p99 at most 2 ms", t.pipeToSerial.p99Ms <= LatencyP99Ms},
        {"throughput serial->pipe at least half of socat's",
         t.serialToPipeRate.bytesPerSecond >= ThroughputShare * s.serialToPipeRate.bytesPerSecond},
        {"throughput pipe->serial at least half of socat's",
         t.pipeToSerialRate.bytesPerSecond >= ThroughputShare * s.pipeToSerialRate.bytesPerSecond},
        {"idle CPU at most 1 ms/s", t.idleCpu * 1000 <= IdleCpuMsPerS},
        {"idle wakeups at most 5/s", t.idleWakeups >= 0 && t.idleWakeups <= IdleWakeupsPerS},
        {"flood 16 MiB each way: byte-exact", floodWhole(t)},
        {"stall: byte-exact", t.stall.whole()},
        {"stall: event loop never away more than 50 ms",
         t.stallGapMs >= 0 && t.stallGapMs <= LoopAbsenceMs},
        {"stall: resident memory up by at most 1 MiB",
         t.stallGrowthKiB >= 0 && t.stallGrowthKiB <= StallGrowthKiB},
        {"nothing dropped at close while the device reads", t.closeDrops == 0, true}};
    std::printf("\nGoals:\n");
    for (const Goal &goal : goals) {
        if (end == End::Client || !goal.clientOnly)
            std::printf("- %s: %s\n", goal.text.c_str(), goal.met ? "met" : "NOT MET");
    }
}

void BenchDriver::printTraced(const Figures &plain, const Figures &traced) const
{
    std::printf("\nTarvik the pipe's client, every chunk traced to a file (--trace):\n\n");
    std::printf("| Measure | traced | not traced | traced / not | Goal |\n|---|---|---|---|---|\n");
    const std::string goal = "at least " + number(ThroughputShare, 1) + "x not traced";
    row("Throughput serial->pipe (kB/s)", traced.serialToPipeRate.bytesPerSecond / BytesPerKB,
        plain.serialToPipeRate.bytesPerSecond / BytesPerKB, 1, goal);
    row("Throughput pipe->serial (kB/s)", traced.pipeToSerialRate.bytesPerSecond / BytesPerKB,
        plain.pipeToSerialRate.bytesPerSecond / BytesPerKB, 1, goal);
    const bool met[] = {traced.serialToPipeRate.bytesPerSecond >=
                            ThroughputShare * plain.serialToPipeRate.bytesPerSecond,
                        traced.pipeToSerialRate.bytesPerSecond >=
                            ThroughputShare * plain.pipeToSerialRate.bytesPerSecond};
    std::printf("\nGoals:\n- traced throughput serial->pipe at least half of untraced: %s\n"
                "- traced throughput pipe->serial at least half of untraced: %s\n",
                met[0] ? "met" : "NOT MET", met[1] ? "met" : "NOT MET");
}

void BenchDriver::printNotes(const Figures &tarvik, const Figures &socat) const
{
    const double lineRate = FastestBaud / BitsPerByte;
    std::printf("\nA %.0f-baud 8N1 line carries %.1f kB/s: Tarvik forwards %.0fx that from the "
                "pipe to the serial side and %.0fx from the serial side to the pipe.\n",
                FastestBaud, lineRate / BytesPerKB,
                tarvik.pipeToSerialRate.bytesPerSecond / lineRate,
                tarvik.serialToPipeRate.bytesPerSecond / lineRate);
    const bool inOrder = tarvik.serialToPipeRate.inOrder && tarvik.pipeToSerialRate.inOrder &&
                         socat.serialToPipeRate.inOrder && socat.pipeToSerialRate.inOrder;
    std::printf("Every byte of the throughput runs came out in order: %s. Latency messages lost: "
                "Tarvik %d, socat %d (of %d each way).\n",
                inOrder ? "yes" : "NO", tarvik.serialToPipe.lost + tarvik.pipeToSerial.lost,
                socat.serialToPipe.lost + socat.pipeToSerial.lost, Messages);
    std::printf("socat ran as: %s\nand serving: %s\n", socatCommand[0].c_str(),
                socatCommand[1].c_str());
    std::fflush(stdout);
}

int BenchDriver::runMonitor()
{
    MonitorFigures monitor;
    if (!measureMonitor(&monitor))
        return EXIT_FAILURE;
    printMonitor(monitor);
    return monitorWhole(monitor) ? EXIT_SUCCESS : EXIT_FAILURE;
}

bool BenchDriver::measureMonitor(MonitorFigures *figures)
{
    std::fprintf(stderr, "measuring the window with its monitor open and without...\n");
    const bool plain = onRoute(Subject::Tarvik, End::Client, false, &figures->plain,
                               [figures](ChildProcess *, int serialFd, int pipeFd) {
                                   floodOnce(serialFd, pipeFd, &figures->plain);
                               });
    monitorShown = true;
    const bool shown = onRoute(Subject::Tarvik, End::Client, false, &figures->shown,
                               [figures](ChildProcess *child, int serialFd, int pipeFd) {
                                   floodOnce(serialFd, pipeFd, &figures->shown);
                                   clickDuringFlood(child, serialFd, pipeFd, figures);
                               });
    monitorShown = false;
    return plain && shown;
}

void BenchDriver::floodOnce(int serialFd, int pipeFd, Figures *figures)
{
    TrafficProbe serialToPipe(serialFd, pipeFd);
    TrafficProbe pipeToSerial(pipeFd, serialFd);
    std::this_thread::sleep_for(Settle);
    serialToPipe.drain();
    std::tie(figures->floodToPipe, figures->floodToSerial) =
        TrafficProbe::flood(&serialToPipe, &pipeToSerial, FloodBytes, FloodLimit);
    serialToPipe.drain();
    pipeToSerial.drain();
}

// The flood runs on a thread of its own while the monitor's Pause is clicked, on and off, every
// ClickEvery until it has ended.
void BenchDriver::clickDuringFlood(ChildProcess *child, int serialFd, int pipeFd,
                                   MonitorFigures *figures)
{
    TrafficProbe serialToPipe(serialFd, pipeFd);
    TrafficProbe pipeToSerial(pipeFd, serialFd);
    std::atomic<bool> ended{false};
    std::thread flood([&] {
        std::tie(figures->clickedToPipe, figures->clickedToSerial) =
            TrafficProbe::flood(&serialToPipe, &pipeToSerial, ClickFloodBytes, FloodLimit);
        ended = true;
    });
    while (!ended) {
        std::this_thread::sleep_for(ClickEvery);
        const auto sent =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
        const std::string answer =
            child->sendLine("click monitorPause " + std::to_string(sent.count()))
                ? child->readLine(AnswerTimeoutMs)
                : "";
        figures->clickMs.push_back(answer.rfind("clicked ", 0) == 0
                                       ? std::stod(answer.substr(std::strlen("clicked ")))
                                       : -1);
    }
    flood.join();
    serialToPipe.drain();
}

bool BenchDriver::monitorWhole(const MonitorFigures &figures)
{
    return floodWhole(figures.plain) && floodWhole(figures.shown) && clickedWhole(figures);
}

bool BenchDriver::clickedWhole(const MonitorFigures &figures)
{
    return figures.clickedToPipe.whole() && figures.clickedToPipe.bytes == ClickFloodBytes &&
           figures.clickedToSerial.whole() && figures.clickedToSerial.bytes == ClickFloodBytes;
}

void BenchDriver::printMonitor(const MonitorFigures &figures)
{
    const Figures &shown = figures.shown;
    const Figures &plain = figures.plain;
    std::printf("\nThe window with its monitor open (--monitor), the pipe's client:\n\n");
    std::printf(
        "| Measure | monitor open | no monitor | open / not | Goal |\n|---|---|---|---|---|\n");
    const std::string goal = "at least " + number(MonitorShare, 1) + "x no monitor";
    row("Flood 16 MiB each way at once: byte-exact", yesNo(floodWhole(shown)),
        yesNo(floodWhole(plain)), "-", "yes");
    row("Flood serial->pipe (MB/s)", shown.floodToPipe.bytesPerSecond / BytesPerMB,
        plain.floodToPipe.bytesPerSecond / BytesPerMB, 1, goal);
    row("Flood pipe->serial (MB/s)", shown.floodToSerial.bytesPerSecond / BytesPerMB,
        plain.floodToSerial.bytesPerSecond / BytesPerMB, 1, goal);
    std::vector<double> clicks = figures.clickMs;
    const bool answered = !clicks.empty() && std::all_of(clicks.cbegin(), clicks.cend(),
                                                         [](double ms) { return ms >= 0; });
    std::sort(clicks.begin(), clicks.end());
    const double median = clicks.empty() ? -1 : clicks[clicks.size() / 2];
    const double longest = clicks.empty() || !answered ? -1 : clicks.back();
    const std::string clickRow = "Click on Pause to its button painted, during a flood, " +
                                 std::to_string(clicks.size()) + " clicks";
    row(clickRow + ": median (ms)", figure(median, 1), "-", "-", "-");
    row(clickRow + ": longest (ms)", figure(longest, 1), "-", "-", "at most " + number(ClickMs, 0));
    row("Flood 128 MiB each way while clicking: byte-exact", yesNo(clickedWhole(figures)), "-", "-",
        "yes");
    const bool met[] = {
        shown.floodToPipe.bytesPerSecond >= MonitorShare * plain.floodToPipe.bytesPerSecond,
        shown.floodToSerial.bytesPerSecond >= MonitorShare * plain.floodToSerial.bytesPerSecond,
        floodWhole(shown) && clickedWhole(figures), answered && longest <= ClickMs};
    std::printf("\nGoals:\n- flood serial->pipe with the monitor at least 0.7x without: %s\n"
                "- flood pipe->serial with the monitor at least 0.7x without: %s\n"
                "- floods with the monitor byte-exact: %s\n"
                "- every click during the flood acts within 100 ms: %s\n",
                met[0] ? "met" : "NOT MET", met[1] ? "met" : "NOT MET", met[2] ? "met" : "NOT MET",
                met[3] ? "met" : "NOT MET");
}
