#include "benchdriver.h"

#include "childprocess.h"
#include "ptyline.h"
#include "socketlistener.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char PortName[] = "COM1";
// List position of 256000 baud, the fastest rate the window offers.
const char FastestBaudIndex[] = "21";
constexpr double FastestBaud = 256000;
// 8N1: a start bit, eight data bits and a stop bit carry one byte.
constexpr double BitsPerByte = 10;
// The pipe is read 1024 bytes a 10 ms tick.
constexpr double PipeReadCeiling = 1024.0 / 0.010;

constexpr int Messages = 1000;
constexpr auto RateRun = std::chrono::seconds(10);
// Long enough that the kernel's 10 ms CPU ticks resolve 0.5 ms per second.
constexpr auto IdleRun = std::chrono::seconds(20);
constexpr auto Settle = std::chrono::milliseconds(500);
constexpr int StartTimeoutMs = 20000;
constexpr int AnswerTimeoutMs = 10000;
constexpr int EndTimeoutMs = 5000;
constexpr double KiBPerMiB = 1024;
constexpr double BytesPerKB = 1000;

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

void row(const char *measure, double tarvik, double socat, int decimals,
         const std::string &ceiling = "-")
{
    std::printf("| %s | %s | %s | %s | %s |\n", measure, number(tarvik, decimals).c_str(),
                number(socat, decimals).c_str(), ratio(tarvik, socat).c_str(), ceiling.c_str());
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
    std::fprintf(stderr, "measuring Tarvik...\n");
    if (!measure(Subject::Tarvik, &tarvik))
        return EXIT_FAILURE;
    std::fprintf(stderr, "measuring socat...\n");
    if (!measure(Subject::Socat, &socat))
        return EXIT_FAILURE;
    printTable(tarvik, socat);
    return EXIT_SUCCESS;
}

bool BenchDriver::measure(Subject subject, Figures *figures)
{
    // The listener's private directory holds the socket and the device's alias, and goes with it.
    SocketListener listener;
    const std::string directory = listener.directory().toStdString();
    PtyLine line(QString::fromLatin1(PortName), listener.directory());
    if (!line.isValid())
        std::fprintf(stderr, "%s\n", qPrintable(line.errorString()));
    ChildProcess child;
    const double startedMs = nowMs();
    const bool started = listener.isListening() && line.isValid() &&
                         (subject == Subject::Tarvik ? startTarvik(&child, directory, figures)
                                                     : startSocat(&child, line, directory));
    const int client = started ? listener.takeClient(StartTimeoutMs) : -1;
    if (client >= 0) {
        if (subject == Subject::Socat)
            figures->startMs = nowMs() - startedMs;
        measureTraffic(&child, line.masterFd(), client, figures);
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

bool BenchDriver::startTarvik(ChildProcess *child, const std::string &directory, Figures *figures)
{
    const double startedMs = nowMs();
    if (!child->start({self, "--window", directory}, {{"QT_QPA_PLATFORM", "offscreen"},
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

bool BenchDriver::startSocat(ChildProcess *child, const PtyLine &line, const std::string &directory)
{
    const std::string serialAddress = "OPEN:" + line.slavePath().toStdString() + ",rawer";
    const std::string pipeAddress = "UNIX-CONNECT:" + directory + "/" + SocketListener::PipeName;
    socatCommand = "socat " + serialAddress + " " + pipeAddress;
    return child->start({"socat", serialAddress, pipeAddress}, {});
}

void BenchDriver::measureTraffic(ChildProcess *child, int serialFd, int pipeFd, Figures *figures)
{
    TrafficProbe serialToPipe(serialFd, pipeFd);
    TrafficProbe pipeToSerial(pipeFd, serialFd);
    std::this_thread::sleep_for(Settle);
    serialToPipe.drain();
    figures->idleCpu = cpuWhile(*child, [] { std::this_thread::sleep_for(IdleRun); });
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
    figures->peakKiB = child->peakResidentKiB();
}

void BenchDriver::printTable(const Figures &tarvik, const Figures &socat) const
{
    const double kB = BytesPerKB;
    std::printf("| Measure | Tarvik | socat | Tarvik / socat | Design ceiling |\n");
    std::printf("|---|---|---|---|---|\n");
    const std::pair<const char *, const TrafficProbe::Latency Figures::*> latencies[] = {
        {"serial->pipe", &Figures::serialToPipe}, {"pipe->serial", &Figures::pipeToSerial}};
    for (const auto &latency : latencies) {
        const TrafficProbe::Latency &t = tarvik.*latency.second;
        const TrafficProbe::Latency &s = socat.*latency.second;
        const std::string name = std::string("Latency ") + latency.first;
        row((name + " p50 (ms)").c_str(), t.p50Ms, s.p50Ms, 2);
        row((name + " p99 (ms)").c_str(), t.p99Ms, s.p99Ms, 2);
        row((name + " max (ms)").c_str(), t.maxMs, s.maxMs, 2);
    }
    row("Throughput serial->pipe (kB/s)", tarvik.serialToPipeRate.bytesPerSecond / kB,
        socat.serialToPipeRate.bytesPerSecond / kB, 1, "none");
    row("Throughput pipe->serial (kB/s)", tarvik.pipeToSerialRate.bytesPerSecond / kB,
        socat.pipeToSerialRate.bytesPerSecond / kB, 1, number(PipeReadCeiling / kB, 1));
    row("CPU idle, both sides connected (ms/s)", tarvik.idleCpu * 1000, socat.idleCpu * 1000, 1);
    row("CPU forwarding serial->pipe at full rate (ms/s)", tarvik.serialToPipeCpu * 1000,
        socat.serialToPipeCpu * 1000, 1);
    row("CPU forwarding pipe->serial at full rate (ms/s)", tarvik.pipeToSerialCpu * 1000,
        socat.pipeToSerialCpu * 1000, 1);
    row("Peak resident memory (MiB)", tarvik.peakKiB / KiBPerMiB, socat.peakKiB / KiBPerMiB, 1);
    row("Start to window shown / socat connected (ms)", tarvik.startMs, socat.startMs, 0);

    const double lineRate = FastestBaud / BitsPerByte;
    std::printf("\nA %.0f-baud 8N1 line carries %.1f kB/s: Tarvik forwards %.1fx that from the "
                "pipe to the serial side and %.0fx from the serial side to the pipe.\n",
                FastestBaud, lineRate / kB, tarvik.pipeToSerialRate.bytesPerSecond / lineRate,
                tarvik.serialToPipeRate.bytesPerSecond / lineRate);
    const bool intact = tarvik.serialToPipeRate.inOrder && tarvik.pipeToSerialRate.inOrder &&
                        socat.serialToPipeRate.inOrder && socat.pipeToSerialRate.inOrder;
    std::printf("Every byte of the throughput runs came out in order: %s. Latency messages lost: "
                "Tarvik %d, socat %d (of %d each way).\n",
                intact ? "yes" : "NO", tarvik.serialToPipe.lost + tarvik.pipeToSerial.lost,
                socat.serialToPipe.lost + socat.pipeToSerial.lost, Messages);
    std::printf("socat ran as: %s\n", socatCommand.c_str());
    std::fflush(stdout);
}
