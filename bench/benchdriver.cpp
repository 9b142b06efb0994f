/*
 * Measures a bridge between a pseudo-terminal and a Unix socket against socat on the same route,
 * and prints Markdown tables with goals met or missed. Windowed trials go through onRoute(), which
 * builds a private directory, starts the child, obtains both ends and hands them to a work
 * function that fills a Figures. Paired trials are reduced to medians, and their own ratios are
 * gathered by printing each pair's table unseen. The pointers collecting and shownRatios switch
 * row() between gathering and showing, so they must be set and cleared around the printing.
 * Members filled while measuring are read by the printing methods, so measuring comes first.
 */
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
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Names the device both for PtyLine and in the window's "serial" command, so the two have to agree
// for the window to open the benchmark's line.
const char PortName[] = "COM1";
// List position of 256000 baud, the fastest rate the window offers.
const char FastestBaudIndex[] = "21";
// Used only for the closing note: 256000 baud / 10 bits is 25600 bytes/s, printed as 25.6 kB/s.
// The window is set to this rate through FastestBaudIndex, so the two must change together.
constexpr double FastestBaud = 256000;
// 8N1: a start bit, eight data bits and a stop bit carry one byte.
constexpr double BitsPerByte = 10;

// Sent each way in each trial. With 1000 samples about ten lie above the p99, so a much smaller
// count would leave that figure resting on one or two messages.
constexpr int Messages = 1000;
// Trials of each kind, taken in turn.
constexpr int Pairs = 3;
constexpr auto RateRun = std::chrono::seconds(10);
// Long enough that the kernel's 10 ms CPU ticks resolve 0.5 ms per second.
constexpr auto IdleRun = std::chrono::seconds(20);
// The tables and goals spell this amount out as "16 MiB" in plain text, and the clicking flood's
// "128 MiB" follows from it, so those labels must be changed along with it.
constexpr std::uint64_t FloodBytes = 16 * 1024 * 1024;
// Also caps the wait in measureCloseDrops(), where a device that receives too little would
// otherwise hold the benchmark up for good.
constexpr auto FloodLimit = std::chrono::seconds(120);
constexpr auto StallLead = std::chrono::seconds(1);
// The row label "pipe reader stops 5 s" repeats this length as text.
constexpr auto StallPause = std::chrono::seconds(5);
constexpr auto StallTail = std::chrono::seconds(2);
constexpr auto StallLimit = std::chrono::seconds(15);
// Waited after the route comes up and before the first drain, so that the program's start does not
// fall into the figures taken next.
constexpr auto Settle = std::chrono::milliseconds(500);
constexpr int StartTimeoutMs = 20000;
constexpr int AnswerTimeoutMs = 10000;
constexpr int EndTimeoutMs = 5000;
constexpr double KiBPerMiB = 1024;
constexpr double BytesPerKB = 1000;
constexpr double BytesPerMB = 1e6;

// What Tarvik is held to.
constexpr double LatencyP50Factor = 2;
// An absolute bound, where the p50 goal is a multiple of socat's. The goal lines in printGoals()
// repeat this and the bounds below as text, so a change here needs one there too.
constexpr double LatencyP99Ms = 2;
constexpr double ThroughputShare = 0.5;
constexpr double TracedShare = 0.7;
constexpr double IdleCpuMsPerS = 1;
constexpr double IdleWakeupsPerS = 5;
constexpr double LoopAbsenceMs = 50;
constexpr long StallGrowthKiB = 1024;
// Eight times CloseAfterBytes, so that data is still on its way in both directions when the signal
// is sent.
constexpr qsizetype CloseFloodBytes = 64 * 1024 * 1024;
constexpr qint64 CloseAfterBytes = 8 * 1024 * 1024;
const char MonitorBreakMs[] = "250";
constexpr double MonitorShare = 0.7;
constexpr double ClickMs = 100;
constexpr auto ClickEvery = std::chrono::milliseconds(100);
// Long enough for a score of clicks at the window's flood rate.
constexpr std::uint64_t ClickFloodBytes = 8 * FloodBytes;

// The clock's own epoch matters here: startTarvik() subtracts this value from a time the child
// reports, which works only while both read the same steady clock.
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
    // A share of one CPU: 0.05 s of CPU time over a 10 s run gives 0.005, which the tables
    // multiply by 1000 and show as 5 ms/s.
    return (child.cpuSeconds() - cpuBefore) / wall;
}

std::string number(double value, int decimals)
{
    // snprintf() is given the size, so a longer text is cut to 31 characters rather than written
    // past the end.
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Two significant digits at least, so that a small ratio does not read as zero.
std::string ratio(double tarvik, double socat)
{
    // A divisor of zero or less means socat has no usable figure, so no ratio is formed.
    if (socat <= 0)
        return "-";
    const double value = tarvik / socat;
    // Below one, the decimals grow with the leading zeros: for 0.0034 the floor of log10 is -3,
    // giving 1 + 3 = 4 decimals and "0.0034x", while 0.5 gives 2 decimals and "0.50x".
    const int decimals = value >= 1 ? 2 : std::max(2, 1 - int(std::floor(std::log10(value))));
    return number(value, decimals) + "x";
}

// While set, each row's ratio is kept under its measure's name, one for each pair of trials.
std::map<std::string, std::vector<double>> *collecting = nullptr;
// While set, a row shows the median of its pairs' ratios rather than the ratio of its medians.
const std::map<std::string, double> *shownRatios = nullptr;
// Indexed by End cast to int, one map for each role. Filled by collectPairRatios() and read
// through shownRatios while that role's table is printed.
std::map<std::string, double> pairRatios[2];
// Kept apart from pairRatios because the traced table reuses the names of the main table's
// throughput rows, and the names are the keys.
std::map<std::string, double> tracedRatios;

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// {4, 1, 2, 3} gives 2.5. With no values it returns -1, which figure() shows as "-".
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The row's name is the key. A measure with no usable pair has no entry and falls back to the
// ratio of the two medians; a stored median is passed with a divisor of 1 just to be formatted.
std::string shownRatio(const std::string &measure, double tarvik, double socat)
{
    if (shownRatios == nullptr || shownRatios->count(measure) == 0)
        return ratio(tarvik, socat);
    return ratio(shownRatios->at(measure), 1);
}

// The ratio a row shows, as a number.
double shownShare(const std::string &measure, double tarvik, double socat)
{
    if (shownRatios != nullptr && shownRatios->count(measure) != 0)
        return shownRatios->at(measure);
    return socat > 0 ? tarvik / socat : 0;
}

// This overload prints its cells as given and adds nothing to collecting, so yes/no rows and
// figures that may be missing go through it and never become a pair's ratio.
void row(const std::string &measure, const std::string &tarvik, const std::string &socat,
         const std::string &ratio, const std::string &goal)
{
    std::printf("| %s | %s | %s | %s | %s |\n", measure.c_str(), tarvik.c_str(), socat.c_str(),
                ratio.c_str(), goal.c_str());
}

void row(const std::string &measure, double tarvik, double socat, int decimals,
         const std::string &goal = "-")
{
    // Only a positive socat figure is a usable divisor, so a measure may end up with fewer ratios
    // than there were pairs.
    if (collecting != nullptr && socat > 0)
        (*collecting)[measure].push_back(tarvik / socat);
    row(measure, number(tarvik, decimals), number(socat, decimals),
        shownRatio(measure, tarvik, socat), goal);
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
    // The address starts zeroed and the copy stops one byte short of the end, so sun_path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < limit) {
        // Each try gets a fresh socket, since POSIX leaves a socket's state unspecified after a
        // failed connect().
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Negative like the other failures onRoute() folds into its client descriptor, which it tests
    // with client >= 0.
    return -1;
}

} // namespace

BenchDriver::BenchDriver(const std::string &selfPath)
    : self(selfPath)
{
}

// Takes all the measurements before printing the first table, and sends progress to stderr, so
// stdout holds the report alone and a route that fails to come up leaves no half of one.
int BenchDriver::run()
{
    Figures tarvik;
    Figures socat;
    Figures servingTarvik;
    Figures servingSocat;
    Figures untraced;
    Figures traced;
    MonitorFigures monitor;
    // The || stops at the first group that fails. Each group also stores what its tables need
    // later: pair ratios, headless trials, trace counts and the socat commands.
    if (!measureHeadlessPairs() || !measurePairs(End::Client, &tarvik, &socat) ||
        !measurePairs(End::Server, &servingTarvik, &servingSocat) ||
        !measureTracedPairs(&untraced, &traced) || !measureMonitor(&monitor))
        return EXIT_FAILURE;
    std::fprintf(stderr, "ending Tarvik in a flood...\n");
    // Set on the finished medians, because the paired trials do not measure it. It is measured
    // only with the program as the pipe's client, hence the clientOnly mark on its goal.
    tarvik.closeDrops = measureCloseDrops();
    std::printf("Tarvik the pipe's client, the benchmark its server:\n\n");
    // Must point at the map of the same role as the Figures printed next, or the ratio column
    // would belong to the other table.
    shownRatios = &pairRatios[int(End::Client)];
    printTable(tarvik, socat);
    printGoals(tarvik, socat, End::Client);
    std::printf("\nTarvik serving the pipe (--listen), the benchmark its client:\n\n");
    shownRatios = &pairRatios[int(End::Server)];
    printTable(servingTarvik, servingSocat);
    printGoals(servingTarvik, servingSocat, End::Server);
    // Rows are looked up by name, and printMonitor() uses "Flood serial->pipe (MB/s)" just as the
    // main table does: a pointer still set to a main table's ratios there would put them beside
    // the monitor's figures.
    shownRatios = nullptr;
    printTracedTables(untraced, traced);
    printHeadless();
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

// One trial of each, back to back, makes a pair. If the first route does not come up, the second
// is not tried and the caller drops the pair.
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

// Makes only the two throughput runs. Apart from those and the startMs that startTarvik() sets,
// figures keeps its defaults, so only the traced table should be printed from it.
bool BenchDriver::measureTraced(bool traced, Figures *figures)
{
    std::fprintf(stderr, "measuring Tarvik as the client, %s...\n",
                 traced ? "traced" : "not traced");
    return onRoute(Subject::Tarvik, End::Client, traced, figures,
                   [figures](ChildProcess *, int serialFd, int pipeFd) {
                       TrafficProbe serialToPipe(serialFd, pipeFd);
                       TrafficProbe pipeToSerial(pipeFd, serialFd);
                       // Each way starts with the disk caught up on the trace so far, so that
                       // the second does not pay for the first's writeback.
                       ::sync();
                       figures->serialToPipeRate = serialToPipe.throughput(RateRun);
                       // Drained before the next run, so that bytes still on the way are not mixed
                       // into what follows.
                       serialToPipe.drain();
                       ::sync();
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
    // Declared after the listener and the line, so on return it is destroyed before the directory
    // and the device it works with.
    ChildProcess child;
    const double startedMs = nowMs();
    // The chain stops early: without a listening socket and a valid line no child is started, and
    // client becomes -1 below.
    const bool started =
        listener.isListening() && line.isValid() &&
        (subject == Subject::Tarvik ? startTarvik(&child, directory, end, figures, traced)
                                    : startSocat(&child, line, directory, end));
    // The roles decide who dials. As the client the child connects to our listener and
    // takeClient() waits for it; as the server it listens on served.sock and connectTo() dials
    // until it answers.
    const int client = !started             ? -1
                       : end == End::Client ? listener.takeClient(StartTimeoutMs)
                                            : connectTo(servedPath(directory), StartTimeoutMs);
    if (client >= 0) {
        // socat has no window, so its start ends when the pipe is connected. For Tarvik
        // startTarvik() has already stored the time its window was shown, which must not be
        // overwritten here.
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
    // The child is given its time to end before our end of the pipe is closed, so it does not meet
    // a lost peer while it is shutting down.
    child.finish(EndTimeoutMs);
    if (client >= 0)
        ::close(client);
    return client >= 0;
}

bool BenchDriver::startTarvik(ChildProcess *child, const std::string &directory, End end,
                              Figures *figures, bool traced)
{
    const double startedMs = nowMs();
    // Runs the program at self again in its --window mode and steers it over its input and output:
    // one command line is sent, one answer line is read.
    std::vector<std::string> arguments{self, "--window", directory};
    if (end == End::Server)
        arguments.insert(arguments.end(), {"--listen", servedPath(directory)});
    // A file in the private directory, on the same file system as a user's would be.
    if (traced)
        arguments.insert(arguments.end(),
                         {"--trace", tracePath.empty() ? directory + "/trace.txt" : tracePath});
    if (monitorShown)
        arguments.insert(arguments.end(), {"--monitor", MonitorBreakMs});
    // Qt's offscreen platform lets the window be painted with no display. The two directory
    // variables point into the trial's private directory, so that what is placed through them goes
    // when the trial ends.
    if (!child->start(arguments, {{"QT_QPA_PLATFORM", "offscreen"},
                                  {"TMPDIR", directory},
                                  {"XDG_RUNTIME_DIR", directory}}))
        return false;
    // The first line has to be "shown " and a time. Another line, or none before the timeout,
    // counts as a failed start.
    const std::string shown = child->readLine(StartTimeoutMs);
    if (shown.rfind("shown ", 0) != 0)
        return false;
    // The child reports nanoseconds, hence the division by 1e6. With startedMs at 5000, "shown
    // 5250000000" is 5250 ms and gives a start of 250 ms.
    figures->startMs = std::stod(shown.substr(shown.find(' ') + 1)) / 1e6 - startedMs;
    // Each command waits for its answer before the next is sent, and the trailing 1 is required:
    // another answer ends the chain and the route counts as not started.
    return child->sendLine(std::string("serial ") + PortName + " " + FastestBaudIndex) &&
           child->readLine(AnswerTimeoutMs) == "serial 1" && child->sendLine("pipe") &&
           child->readLine(AnswerTimeoutMs) == "pipe 1";
}

bool BenchDriver::startSocat(ChildProcess *child, const PtyLine &line, const std::string &directory,
                             End end)
{
    // rawer puts the terminal into raw mode without echo, so that the line discipline neither
    // changes bytes nor sends them back, which would spoil the byte-exact checks.
    const std::string serialAddress = "OPEN:" + line.slavePath().toStdString() + ",rawer";
    const std::string pipeAddress =
        end == End::Client ? "UNIX-CONNECT:" + directory + "/" + SocketListener::PipeName
                           : "UNIX-LISTEN:" + servedPath(directory);
    // Each start overwrites its role's command, as the paths differ from trial to trial, so
    // printNotes() shows the last one used.
    socatCommand[int(end)] = "socat " + serialAddress + " " + pipeAddress;
    return child->start({"socat", serialAddress, pipeAddress}, {});
}

// CPU time per second, and wakeups per second of all its threads, while nothing moves.
void BenchDriver::measureIdle(const ChildProcess &child, Figures *figures)
{
    // Context switches stand in for wakeups: a thread that sleeps throughout adds none.
    const long long switchesBefore = child.contextSwitches();
    const Clock::time_point start = Clock::now();
    // The child's CPU time is taken around the sleep alone, while the switches are read outside
    // it. They therefore get a wall time of their own, measured to match.
    figures->idleCpu = cpuWhile(child, [] { std::this_thread::sleep_for(IdleRun); });
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const long long switchesAfter = child.contextSwitches();
    // A negative count means it could not be read, and the figure is then left as it was.
    // Otherwise 60 switches over 20 s come out as 3 per second.
    if (switchesBefore >= 0 && switchesAfter >= 0)
        figures->idleWakeups = double(switchesAfter - switchesBefore) / wall;
}

void BenchDriver::measureTraffic(Subject subject, ChildProcess *child, int serialFd, int pipeFd,
                                 Figures *figures)
{
    // The first descriptor is where a probe sends and the second where it reads. The two probes
    // share both descriptors, so each step drains its own direction before another starts.
    TrafficProbe serialToPipe(serialFd, pipeFd);
    TrafficProbe pipeToSerial(pipeFd, serialFd);
    std::this_thread::sleep_for(Settle);
    serialToPipe.drain();
    // Idle comes first, before the benchmark has sent traffic of its own, so that the program's
    // after-effects of a heavy run do not count as idle work.
    measureIdle(*child, figures);
    figures->serialToPipe = serialToPipe.latency(Messages);
    serialToPipe.drain();
    figures->pipeToSerial = pipeToSerial.latency(Messages);
    pipeToSerial.drain();
    // The throughput run is itself the work being timed, so CPU share and rate describe the same
    // ten seconds.
    figures->serialToPipeCpu =
        cpuWhile(*child, [&] { figures->serialToPipeRate = serialToPipe.throughput(RateRun); });
    serialToPipe.drain();
    figures->pipeToSerialCpu =
        cpuWhile(*child, [&] { figures->pipeToSerialRate = pipeToSerial.throughput(RateRun); });
    pipeToSerial.drain();
    // flood() returns its results in the order of the probes passed: the first for serial to pipe,
    // the second for pipe to serial. Swapping the arguments would swap the two figures unnoticed.
    std::tie(figures->floodToPipe, figures->floodToSerial) =
        TrafficProbe::flood(&serialToPipe, &pipeToSerial, FloodBytes, FloodLimit);
    serialToPipe.drain();
    // The stall starts the peak afresh, so the one so far is kept first.
    figures->peakKiB = child->peakResidentKiB();
    measureStall(subject, child, &serialToPipe, figures);
    serialToPipe.drain();
    // Two peaks are compared, the one before the stall reset it and the one since, so the figure
    // covers the whole trial.
    figures->peakKiB = std::max(figures->peakKiB, child->peakResidentKiB());
}

// The pipe's reader stops during a stream from the serial side: Tarvik is to slow the device
// rather than drop or hoard, and to keep answering meanwhile.
void BenchDriver::measureStall(Subject subject, ChildProcess *child, TrafficProbe *probe,
                               Figures *figures)
{
    const bool window = subject == Subject::Tarvik;
    // Only the window understands the gap commands, so for socat nothing is sent and stallGapMs
    // keeps its default. The answer "gap 0" confirms that the longest absence counts from here.
    const bool timed =
        window && child->sendLine("gap reset") && child->readLine(AnswerTimeoutMs) == "gap 0";
    // If the peak cannot be reset it still holds the flood's, which would pass for growth during
    // the stall, so the growth is then left unset.
    const bool peakReset = child->resetPeakResident();
    const long before = child->residentKiB();
    figures->stall = probe->stall(StallLead, StallPause, StallTail, StallLimit);
    // The current size is a lower bound for the peak, so the larger of the two is used. From 40000
    // KiB before to a peak of 40600 the growth is 600 KiB, within the goal of 1024.
    const long peak = std::max(child->peakResidentKiB(), child->residentKiB());
    if (peakReset && before >= 0)
        figures->stallGrowthKiB = peak - before;
    // Asked only after the stall has run its course, so the answer covers all of it. With no
    // proper answer the string does not start with "gap " and the figure stays unset.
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
    // exec replaces the shell, so the child's process is the program itself and SIGTERM reaches it
    // directly. The paths travel as $0 to $3 and are quoted in the command, so blanks in them do
    // no harm, and stderr goes to the log.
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
    // The content is of no interest here, only the amount: the figure comes from the program's own
    // log line, not from comparing bytes.
    server.send(QByteArray(CloseFloodBytes, 'p'));
    device.send(QByteArray(CloseFloodBytes, 'd'));
    const Clock::time_point start = Clock::now();
    // Waits until 8 MiB have come through to the device, so that the signal falls into a running
    // flow, or until the flood limit has passed.
    while (device.receivedCount() < CloseAfterBytes && Clock::now() - start < FloodLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child.terminate();
    // The log is read only after this, since the line that tells of dropped bytes is written as
    // the program closes.
    child.finish(EndTimeoutMs);
    QFile said(QString::fromStdString(log));
    if (!said.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression dropped(
        QStringLiteral("(\\d+) bytes the device had not taken"));
    // When the log has no such line the capture is null and toLong() gives 0, which reads as
    // nothing dropped. The -1 returned earlier means that the measurement itself could not be
    // made.
    return dropped.match(QString::fromLocal8Bit(said.readAll())).captured(1).toLong();
}

bool BenchDriver::floodWhole(const Figures &figures)
{
    // The byte count is compared as well, so a flood that stopped at its time limit with fewer
    // than 16777216 bytes does not count as exact.
    return figures.floodToPipe.whole() && figures.floodToPipe.bytes == FloodBytes &&
           figures.floodToSerial.whole() && figures.floodToSerial.bytes == FloodBytes;
}

bool BenchDriver::bytesRight(const Figures &figures)
{
    // The stall has no fixed amount to compare with, as it runs by time, so whole() alone decides
    // there. Lost latency messages are reported in the notes but do not enter this verdict.
    return figures.serialToPipeRate.inOrder && figures.pipeToSerialRate.inOrder &&
           floodWhole(figures) && figures.stall.whole();
}

// Runs once for each pair with its output hidden, and once more to be seen. The row names are the
// keys that tie the two together, so a name must not depend on the figures it is printed with.
void BenchDriver::printTable(const Figures &tarvik, const Figures &socat) const
{
    const std::string p50Goal = "at most " + number(LatencyP50Factor, 0) + "x socat";
    const std::string p99Goal = "at most " + number(LatencyP99Ms, 0);
    std::printf("| Measure | Tarvik | socat | Tarvik / socat | Goal |\n");
    std::printf("|---|---|---|---|---|\n");
    // Pointers to members let one loop read the same latency from both Figures, so the rows of the
    // two directions cannot drift apart.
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
    // Continues the same Markdown table without a header of its own, so nothing may be printed in
    // between.
    printChecks(tarvik, socat);
}

void BenchDriver::printChecks(const Figures &tarvik, const Figures &socat) const
{
    // idleCpu is CPU seconds per second, so 0.0008 becomes 0.8 ms/s here, within the goal of 1.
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
    // This figure and the next may be missing, for socat above all. They go in as text, so that a
    // negative marker is shown as "-" and is not divided.
    row("Stall: longest event-loop absence (ms)", figure(tarvik.stallGapMs, 1),
        figure(socat.stallGapMs, 1), "-", "at most " + number(LoopAbsenceMs, 0));
    row("Stall: resident memory growth (KiB)", figure(double(tarvik.stallGrowthKiB), 0),
        figure(double(socat.stallGrowthKiB), 0), "-", "at most " + std::to_string(StallGrowthKiB));
    row("Peak resident memory (MiB)", tarvik.peakKiB / KiBPerMiB, socat.peakKiB / KiBPerMiB, 1);
    row("Start to window shown / socat connected (ms)", tarvik.startMs, socat.startMs, 0);
    // There is no socat figure for this one. In the serving table it keeps its default, since the
    // measurement is made in the client role alone.
    row("Dropped at close, device sending and reading at full speed (bytes)",
        figure(double(tarvik.closeDrops), 0), "-", "-", "0");
}

void BenchDriver::printGoals(const Figures &t, const Figures &s, End end) const
{
    // The factors are applied to the medians, while the ratio column shows the median of the
    // pairs' own ratios, so a figure close to its bound can look different in the two places.
    // Missing figures are negative, hence the >= 0 tests: something not measured does not count as
    // met.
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

// The untraced figures come first as arguments but fill the second column, because row() divides
// its first figure by its second and the table is to show traced over untraced.
void BenchDriver::printTraced(const Figures &plain, const Figures &traced) const
{
    std::printf("\nTarvik the pipe's client, every chunk traced to a file (--trace), beside the "
                "same route untraced (%d pairs, medians; each ratio the median of the pairs' "
                "own):\n\n",
                Pairs);
    std::printf("| Measure | traced | not traced | traced / not | Goal |\n|---|---|---|---|---|\n");
    const std::string goal = "at least " + number(TracedShare, 1) + "x not traced";
    // The same string names the row and looks up its ratio in shownShare(), so the two always
    // refer to the same measure.
    const char *measures[] = {"Throughput serial->pipe (kB/s)", "Throughput pipe->serial (kB/s)"};
    const double rates[][2] = {
        {traced.serialToPipeRate.bytesPerSecond, plain.serialToPipeRate.bytesPerSecond},
        {traced.pipeToSerialRate.bytesPerSecond, plain.pipeToSerialRate.bytesPerSecond}};
    bool met[2];
    for (int way = 0; way < 2; ++way) {
        row(measures[way], rates[way][0] / BytesPerKB, rates[way][1] / BytesPerKB, 1, goal);
        // Judged by the ratio on display, the median of the pairs' own, so verdict and table
        // agree: 0.72 is met, 0.69 is not.
        met[way] = shownShare(measures[way], rates[way][0], rates[way][1]) >= TracedShare;
    }
    std::printf("\nGoals:\n- traced throughput serial->pipe at least 0.7x untraced: %s\n"
                "- traced throughput pipe->serial at least 0.7x untraced: %s\n",
                met[0] ? "met" : "NOT MET", met[1] ? "met" : "NOT MET");
}

void BenchDriver::printNotes(const Figures &tarvik, const Figures &socat) const
{
    // 25600 bytes/s, so a measured 12.8 MB/s would be printed as 500 times what the line carries.
    const double lineRate = FastestBaud / BitsPerByte;
    std::printf("\nA %.0f-baud 8N1 line carries %.1f kB/s: Tarvik forwards %.0fx that from the "
                "pipe to the serial side and %.0fx from the serial side to the pipe.\n",
                FastestBaud, lineRate / BytesPerKB,
                tarvik.pipeToSerialRate.bytesPerSecond / lineRate,
                tarvik.serialToPipeRate.bytesPerSecond / lineRate);
    const bool inOrder = tarvik.serialToPipeRate.inOrder && tarvik.pipeToSerialRate.inOrder &&
                         socat.serialToPipeRate.inOrder && socat.pipeToSerialRate.inOrder;
    // Each count is the median over the trials, with the two directions added, while Messages is
    // what was sent in one direction.
    std::printf("Every byte of the throughput runs came out in order: %s. Latency messages lost: "
                "Tarvik %d, socat %d (of %d each way).\n",
                inOrder ? "yes" : "NO", tarvik.serialToPipe.lost + tarvik.pipeToSerial.lost,
                socat.serialToPipe.lost + socat.pipeToSerial.lost, Messages);
    std::printf("socat ran as: %s\nand serving: %s\n", socatCommand[0].c_str(),
                socatCommand[1].c_str());
    // Pushes the report out before run() can write its failure line to stderr.
    std::fflush(stdout);
}

// Here the untraced runs must be in order too. An incomplete trace is printed as a missed goal by
// printTraceWhole() but does not change the exit status.
int BenchDriver::runTraced()
{
    Figures untraced;
    Figures traced;
    if (!measureTracedPairs(&untraced, &traced))
        return EXIT_FAILURE;
    printTracedTables(untraced, traced);
    const bool right = untraced.serialToPipeRate.inOrder && untraced.pipeToSerialRate.inOrder &&
                       traced.serialToPipeRate.inOrder && traced.pipeToSerialRate.inOrder;
    return right ? EXIT_SUCCESS : EXIT_FAILURE;
}

void BenchDriver::printTracedTables(const Figures &untraced, const Figures &traced) const
{
    // The pointer is changed even though the method is const, as it lives at namespace level. It
    // must be switched here because the throughput rows carry the same names as those of the main
    // table.
    shownRatios = &tracedRatios;
    printTraced(untraced, traced);
    shownRatios = nullptr;
    printTraceWhole();
}

int BenchDriver::runMonitor()
{
    MonitorFigures monitor;
    if (!measureMonitor(&monitor))
        return EXIT_FAILURE;
    printMonitor(monitor);
    return monitorWhole(monitor) ? EXIT_SUCCESS : EXIT_FAILURE;
}

// One trial with the monitor and one without, not pairs, so the ratios in its table come straight
// from these two. The second route is run even if the first did not come up.
bool BenchDriver::measureMonitor(MonitorFigures *figures)
{
    std::fprintf(stderr, "measuring the window with its monitor open and without...\n");
    const bool plain = onRoute(Subject::Tarvik, End::Client, false, &figures->plain,
                               [figures](ChildProcess *, int serialFd, int pipeFd) {
                                   floodOnce(serialFd, pipeFd, &figures->plain);
                               });
    // startTarvik() reads this member to add --monitor. It has to be cleared again below, or
    // window trials started later would be measured with the monitor open.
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
    // On the route with the monitor, clickDuringFlood() follows on the same descriptors, so both
    // directions are emptied to keep this flood's bytes out of the next one.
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
    // The only variable both threads touch while the flood runs: the flood thread writes the two
    // clicked results, this thread only clickMs. Atomic, so that the loop below is sure to see the
    // change.
    std::atomic<bool> ended{false};
    // Captures everything by reference, which holds because the thread is joined before the
    // function returns.
    std::thread flood([&] {
        std::tie(figures->clickedToPipe, figures->clickedToSerial) =
            TrafficProbe::flood(&serialToPipe, &pipeToSerial, ClickFloodBytes, FloodLimit);
        ended = true;
    });
    while (!ended) {
        // The pause comes after each answer, so the clicks are 100 ms plus the answer time apart.
        // Twenty clicks need at least 2 s of flood, which is why ClickFloodBytes is so much
        // larger.
        std::this_thread::sleep_for(ClickEvery);
        // The command carries its moment of sending in steady-clock nanoseconds, the unit in which
        // the window also reports when it was shown.
        const auto sent =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
        const std::string answer =
            child->sendLine("click monitorPause " + std::to_string(sent.count()))
                ? child->readLine(AnswerTimeoutMs)
                : "";
        // A click without a proper answer is recorded as -1 instead of being skipped, so that it
        // spoils the goal that every click is answered.
        figures->clickMs.push_back(answer.rfind("clicked ", 0) == 0
                                       ? std::stod(answer.substr(std::strlen("clicked ")))
                                       : -1);
    }
    // The thread still uses both probes until here, so joining has to come before the drain and
    // before they go out of scope.
    flood.join();
    serialToPipe.drain();
}

bool BenchDriver::monitorWhole(const MonitorFigures &figures)
{
    return floodWhole(figures.plain) && floodWhole(figures.shown) && clickedWhole(figures);
}

bool BenchDriver::clickedWhole(const MonitorFigures &figures)
{
    // Eight floods' worth, 134217728 bytes each way. As in floodWhole(), the count keeps a flood
    // cut short by its limit from passing.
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
    // A copy, so that sorting leaves the clicks in figures in the order they were made.
    std::vector<double> clicks = figures.clickMs;
    // Unanswered clicks are the negative ones. With no clicks at all this is false, since all_of()
    // on an empty range would otherwise be true.
    const bool answered = !clicks.empty() && std::all_of(clicks.cbegin(), clicks.cend(),
                                                         [](double ms) { return ms >= 0; });
    std::sort(clicks.begin(), clicks.end());
    // Takes the upper middle for an even count, unlike the function of the same name that it hides
    // here: {10, 20, 30, 40} gives 30, not 25.
    const double median = clicks.empty() ? -1 : clicks[clicks.size() / 2];
    // One unanswered click makes the longest wait unknown, so it is shown as "-" instead of the
    // longest among the answered ones.
    const double longest = clicks.empty() || !answered ? -1 : clicks.back();
    const std::string clickRow = "Click on Pause to its button painted, during a flood, " +
                                 std::to_string(clicks.size()) + " clicks";
    row(clickRow + ": median (ms)", figure(median, 1), "-", "-", "-");
    row(clickRow + ": longest (ms)", figure(longest, 1), "-", "-", "at most " + number(ClickMs, 0));
    row("Flood 128 MiB each way while clicking: byte-exact", yesNo(clickedWhole(figures)), "-", "-",
        "yes");
    // The rates are compared as a product and not as a quotient, so no division by a zero rate can
    // occur. The last goal needs an answer to every click as well as a short longest one.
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

namespace {

// Messages timed under strace for the system calls each way.
constexpr int CountedMessages = 1000;
// strace counts only from the moment it is attached, so messages sent sooner would be missing from
// the total and make the result too small.
constexpr auto TracerAttach = std::chrono::milliseconds(500);
constexpr auto FirstByteGap = std::chrono::microseconds(200);
// What the headless program is held to beside socat.
constexpr double StartFactor = 2;
constexpr double PrivateFactor = 1.3;
constexpr double ResidentFactor = 3;
// A plain number of calls per message, not a multiple of socat's, so its entry in printHeadless()
// has againstSocat false.
constexpr double CallsToDevice = 5;

// Runs work with standard output set aside: the rows it prints are counted, not shown.
template <typename Work>
void silently(Work work)
{
    // Rows still in stdio's buffer belong to the visible report. Without this flush they would be
    // written after the switch and end up in /dev/null.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    work();
    // The counterpart of the flush above: the hidden rows must leave the buffer while the
    // descriptor still points to /dev/null, or they would turn up in the report later.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
}

// Each row's ratio in every pair, printed aside by print(pair), as the median of the pairs' own.
template <typename Print>
std::map<std::string, double> ratiosOfPairs(std::size_t pairs, Print print)
{
    std::map<std::string, std::vector<double>> ratios;
    // Points at a local map, so it has to be cleared before the function returns. Until then each
    // numeric row() that print causes adds its ratio here.
    collecting = &ratios;
    for (std::size_t pair = 0; pair < pairs; ++pair)
        silently([&] { print(pair); });
    collecting = nullptr;
    std::map<std::string, double> medians;
    // A measure whose socat figure was never positive is not in the map, so it gets no median and
    // its row falls back to its own two figures.
    for (const auto &measure : ratios)
        medians[measure.first] = median(measure.second);
    return medians;
}

// A field of /proc/PID/smaps_rollup in KiB, or -1.
double rollupKiB(pid_t pid, const char *name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(file, line)) {
        // The name includes its colon, so that it matches the whole field name. strtod() skips the
        // padding and stops at the unit: "Rss:    5120 kB" gives 5120.
        if (line.rfind(name, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(name), nullptr);
    }
    return -1;
}

// From the moment before the program was started until a byte sent into the device has come out
// of the pipe: both sides open, and the bridge carrying.
bool firstByteAcross(int serialFd, int pipeFd, double startedMs, double *startMs)
{
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    while (Clock::now() < limit) {
        // A byte is sent on each round until one arrives, so several may be on their way at the
        // end. They are not read here; the caller drains them before it measures.
        if (::write(serialFd, "s", 1) != 1)
            return false;
        pollfd readable{pipeFd, POLLIN, 0};
        // ppoll() is used because poll() counts its timeout in whole milliseconds, too coarse for
        // 200 microseconds. The timespec holds 200000 ns.
        const timespec gap{0, long(std::chrono::nanoseconds(FirstByteGap).count())};
        if (::ppoll(&readable, 1, &gap, nullptr) > 0) {
            *startMs = nowMs() - startedMs;
            return true;
        }
    }
    return false;
}

// The calls strace -c counted in all, from its summary's last line.
double tracedCalls(const std::string &summary)
{
    std::ifstream file(summary);
    std::string line;
    double calls = -1;
    while (std::getline(file, line)) {
        std::vector<std::string> words;
        std::size_t at = 0;
        // Splits at runs of blanks. At the last word end is npos, so substr() takes the rest of
        // the line and the next search from npos ends the loop.
        while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            const std::size_t end = line.find(' ', at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        // In a total line such as "100.00 0.012345 2 5000 12 total" the calls are the fourth word.
        // The errors column before "total" may be absent, which does not shift it.
        if (words.size() >= 4 && words.back() == "total")
            calls = std::strtod(words[3].c_str(), nullptr);
    }
    return calls;
}

// System calls of all the program's threads, strace attached, per message that work sends.
template <typename Work>
double callsPerMessage(pid_t pid, const std::string &directory, Work work)
{
    const std::string summary = directory + "/strace.txt";
    ChildProcess tracer;
    // Without strace the figure is -1 and is shown as "-", while the rest of the headless trial
    // goes on.
    if (!tracer.start({"strace", "-f", "-c", "-o", summary, "-p", std::to_string(pid)}, {}))
        return -1;
    std::this_thread::sleep_for(TracerAttach);
    work();
    // strace writes its summary when it is ended, so it must have finished before the file is
    // read.
    tracer.terminate();
    tracer.finish(EndTimeoutMs);
    // The work has to send exactly CountedMessages messages for this division to hold: 4000 calls
    // give 4 per message. A failed reading of -1 becomes -0.001, still negative and so still shown
    // as missing.
    return tracedCalls(summary) / CountedMessages;
}

// Each chunk's length by its direction, and the lines that say chunks were left out.
bool countTrace(const std::string &path, long long *deviceToPipe, long long *pipeToDevice,
                long long *droppedLines)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // Traces of full-speed runs are large, so the file is read in 1 MiB blocks and never held
    // whole. line carries a line's beginning over from one block to the next.
    std::vector<char> buffer(std::size_t(1) << 20);
    std::string line;
    auto count = [&](const std::string &text) {
        // "TIME d>p LENGTH  ..." starts a chunk; its further lines start with spaces.
        if (text.empty() || text[0] == ' ')
            return;
        // The positions count from the first blank: in "12.345 d>p 16" it is at 6, the direction
        // takes 7 to 9 and the length starts at 11. Shorter lines cannot be a chunk's start.
        const std::size_t at = text.find(' ');
        if (at == std::string::npos || text.size() < at + 5)
            return;
        const std::string direction = text.substr(at + 1, 3);
        const long long length = std::strtoll(text.c_str() + at + 5, nullptr, 10);
        if (direction == "d>p")
            *deviceToPipe += length;
        else if (direction == "p>d")
            *pipeToDevice += length;
        else if (text.find("--- trace dropped", at) != std::string::npos)
            ++*droppedLines;
    };
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        const char *at = buffer.data();
        const char *end = at + got;
        while (at < end) {
            const char *newline = static_cast<const char *>(std::memchr(at, '\n', end - at));
            if (newline == nullptr) {
                // The block ends inside a line, so its tail is kept and the next block completes
                // it.
                line.append(at, end);
                break;
            }
            // Only a line's start is needed: the rest of a long line is skipped.
            if (line.size() < 64)
                line.append(at, std::min<std::size_t>(newline - at, 64));
            // Adds to the caller's totals instead of setting them, so the counts of several trials
            // can be summed through the same pointers.
            count(line);
            line.clear();
            at = newline + 1;
        }
    }
    std::fclose(file);
    return true;
}

std::string metGoal(bool met)
{
    return met ? "met" : "NOT MET";
}

} // namespace

// The two programs take turns, so a slow change in the machine's load falls on both alike. A
// failed trial returns before the outputs are written.
bool BenchDriver::measurePairs(End end, Figures *tarvik, Figures *socat)
{
    std::vector<Figures> tarvikTrials;
    std::vector<Figures> socatTrials;
    for (int pair = 0; pair < Pairs; ++pair) {
        std::fprintf(stderr, "pair %d of %d:\n", pair + 1, Pairs);
        Figures t;
        Figures s;
        if (!measureBoth(end, &t, &s))
            return false;
        tarvikTrials.push_back(t);
        socatTrials.push_back(s);
    }
    *tarvik = medianOf(tarvikTrials);
    *socat = medianOf(socatTrials);
    collectPairRatios(end, tarvikTrials, socatTrials);
    return true;
}

// Each figure's median; what was carried is the worst trial's, so that one that lost or garbled
// bytes is never hidden by the others.
BenchDriver::Figures BenchDriver::medianOf(const std::vector<Figures> &trials)
{
    // Needs at least one trial. Fields that the lists below do not name, closeDrops among them,
    // keep the first trial's value, so a new measurement has to be added to one of the lists.
    Figures shown = trials.front();
    // Reads one field from each trial and returns its median. The fields are int, long and double,
    // so each is converted to double on the way.
    auto of = [&trials](auto read) {
        std::vector<double> values;
        for (const Figures &trial : trials)
            values.push_back(double(read(trial)));
        return median(values);
    };
    using Latency = TrafficProbe::Latency;
    using Throughput = TrafficProbe::Throughput;
    for (Latency Figures::*latency : {&Figures::serialToPipe, &Figures::pipeToSerial}) {
        for (double Latency::*part : {&Latency::p50Ms, &Latency::p99Ms, &Latency::maxMs})
            (shown.*latency).*part = of([&](const Figures &f) { return (f.*latency).*part; });
        (shown.*latency).lost = int(of([&](const Figures &f) { return (f.*latency).lost; }));
    }
    for (Throughput Figures::*rate :
         {&Figures::serialToPipeRate, &Figures::pipeToSerialRate, &Figures::floodToPipe,
          &Figures::floodToSerial, &Figures::stall}) {
        for (const Figures &trial : trials) {
            const Throughput &carried = trial.*rate;
            if (!carried.whole() || !carried.inOrder || carried.bytes != (shown.*rate).bytes)
                shown.*rate = carried;
        }
        (shown.*rate).bytesPerSecond =
            of([&](const Figures &f) { return (f.*rate).bytesPerSecond; });
    }
    for (double Figures::*value :
         {&Figures::idleCpu, &Figures::idleWakeups, &Figures::serialToPipeCpu,
          &Figures::pipeToSerialCpu, &Figures::stallGapMs, &Figures::startMs})
        shown.*value = of([&](const Figures &f) { return f.*value; });
    // Converting back cuts off a fraction, which can arise only with an even number of trials: 100
    // and 101 would give 100.
    for (long Figures::*value : {&Figures::stallGrowthKiB, &Figures::peakKiB})
        shown.*value = long(of([&](const Figures &f) { return f.*value; }));
    return shown;
}

// Each pair's table is made unseen, its rows' ratios kept; the table shown then gives their
// medians.
void BenchDriver::collectPairRatios(End end, const std::vector<Figures> &tarvik,
                                    const std::vector<Figures> &socat)
{
    pairRatios[int(end)] = ratiosOfPairs(
        tarvik.size(), [&](std::size_t pair) { printTable(tarvik[pair], socat[pair]); });
}

// Traced and untraced trials in turn, measured alike, so that both meet the same machine; each
// trace is read back once its program has ended.
bool BenchDriver::measureTracedPairs(Figures *plain, Figures *traced)
{
    std::vector<Figures> plainTrials;
    std::vector<Figures> tracedTrials;
    traceCount = TraceCount();
    // Starts true because measureTracedWhole() combines it with each trial's outcome: one trace
    // that cannot be read leaves it false for good.
    traceCount.read = true;
    for (int pair = 0; pair < Pairs; ++pair) {
        std::fprintf(stderr, "pair %d of %d:\n", pair + 1, Pairs);
        Figures p;
        Figures t;
        if (!measureTraced(false, &p) || !measureTracedWhole(&t))
            return false;
        plainTrials.push_back(p);
        tracedTrials.push_back(t);
    }
    *plain = medianOf(plainTrials);
    *traced = medianOf(tracedTrials);
    tracedRatios = ratiosOfPairs(plainTrials.size(), [&](std::size_t pair) {
        printTraced(plainTrials[pair], tracedTrials[pair]);
    });
    return true;
}

// What this trial carried and what its trace holds are added to the counts of the trials before.
bool BenchDriver::measureTracedWhole(Figures *figures)
{
    // Outlives the route on purpose. The route's own directory is gone when onRoute() returns,
    // before the trace could be read back.
    QTemporaryDir traceDirectory;
    // startTarvik() picks this path up in place of its default in the route's directory. It is
    // cleared below so that no later traced start writes into a directory that no longer exists.
    tracePath = traceDirectory.filePath(QStringLiteral("trace.txt")).toStdString();
    const bool measured = measureTraced(true, figures);
    std::fprintf(stderr, "reading the trace back...\n");
    traceCount.read = traceCount.read && measured &&
                      countTrace(tracePath, &traceCount.deviceToPipe, &traceCount.pipeToDevice,
                                 &traceCount.droppedLines);
    // The trace is held against what the probes sent, so serial to pipe belongs to the d>p lines
    // and pipe to serial to the p>d lines.
    traceCount.carriedToPipe += figures->serialToPipeRate.sent;
    traceCount.carriedToDevice += figures->pipeToSerialRate.sent;
    tracePath.clear();
    return measured;
}

void BenchDriver::printTraceWhole() const
{
    const long long carried[] = {traceCount.carriedToPipe, traceCount.carriedToDevice};
    // The counts must match to the byte. This works because a traced trial sends nothing but its
    // two throughput runs: other traffic on that route would be in the trace but not in the
    // carried count.
    const bool whole = traceCount.read && traceCount.droppedLines == 0 &&
                       traceCount.deviceToPipe == carried[0] &&
                       traceCount.pipeToDevice == carried[1];
    std::printf("\n| Trace | traced | carried | - | Goal |\n|---|---|---|---|---|\n");
    row("Bytes serial->pipe in the trace", std::to_string(traceCount.deviceToPipe),
        std::to_string(carried[0]), "-", "all");
    row("Bytes pipe->serial in the trace", std::to_string(traceCount.pipeToDevice),
        std::to_string(carried[1]), "-", "all");
    row("\"trace dropped\" lines", std::to_string(traceCount.droppedLines), "-", "-", "0");
    std::printf("\nGoals:\n- trace complete (no dropped line, bytes traced == bytes carried): "
                "%s\n",
                metGoal(whole).c_str());
}

int BenchDriver::runHeadless()
{
    if (!measureHeadlessPairs())
        return EXIT_FAILURE;
    printHeadless();
    return EXIT_SUCCESS;
}

bool BenchDriver::measureHeadlessPairs()
{
    for (int pair = 0; pair < Pairs; ++pair) {
        for (Subject subject : {Subject::Tarvik, Subject::Socat}) {
            std::fprintf(stderr, "measuring %s headless, pair %d of %d...\n",
                         subject == Subject::Tarvik ? "tarvik-cli" : "socat", pair + 1, Pairs);
            HeadlessFigures figures;
            if (!measureHeadless(subject, &figures))
                return false;
            // Each round adds one trial for each program, so equal positions in the two lists form
            // a pair, which printHeadless() relies on.
            headless[int(subject)].push_back(figures);
        }
    }
    return true;
}

// The headless program as a service runs it, the pipe's client, or socat on the same route.
// A bridge that runs beside others of its kind, as a host's bridges do: one more is measured
// while another already runs, so that its private memory is what one more bridge costs, not the
// program's pages that the first one alone maps.
bool BenchDriver::measureHeadless(Subject subject, HeadlessFigures *figures)
{
    SocketListener companionListener;
    PtyLine companionLine(QString::fromLatin1(PortName), companionListener.directory());
    ChildProcess companion;
    // Becomes -1 if the socket, the line, the start or the connection fails, and then nothing is
    // measured. The companion is the same program as the one measured, since only that makes its
    // pages shared.
    const int companionClient = companionListener.isListening() && companionLine.isValid() &&
                                        startHeadless(subject, &companion, companionLine,
                                                      companionListener.directory().toStdString())
                                    ? companionListener.takeClient(StartTimeoutMs)
                                    : -1;
    const bool up = companionClient >= 0 && measureOneMore(subject, figures);
    // Ended as a service is, so that it takes its device's lock file with it.
    companion.terminate();
    companion.finish(EndTimeoutMs);
    if (companionClient >= 0)
        ::close(companionClient);
    return up;
}

bool BenchDriver::measureOneMore(Subject subject, HeadlessFigures *figures)
{
    SocketListener listener;
    const std::string directory = listener.directory().toStdString();
    PtyLine line(QString::fromLatin1(PortName), listener.directory());
    if (!listener.isListening() || !line.isValid())
        return false;
    ChildProcess child;
    // Taken just before the start, so the figure includes launching the process as well as opening
    // both sides.
    const double startedMs = nowMs();
    const bool started = startHeadless(subject, &child, line, directory);
    const int client = started ? listener.takeClient(StartTimeoutMs) : -1;
    const bool up =
        client >= 0 && firstByteAcross(line.masterFd(), client, startedMs, &figures->startMs);
    if (up) {
        TrafficProbe toPipe(line.masterFd(), client);
        TrafficProbe toDevice(client, line.masterFd());
        // Removes the surplus bytes firstByteAcross() left behind, which the latency probe would
        // otherwise read before its own messages.
        toPipe.drain();
        // Memory is read before strace and the message runs, so it shows a bridge just started and
        // idle. If both fields are missing the sum is -2, which is negative and so still counts as
        // missing.
        figures->privateKiB = rollupKiB(child.processId(), "Private_Clean:") +
                              rollupKiB(child.processId(), "Private_Dirty:");
        figures->residentKiB = rollupKiB(child.processId(), "Rss:");
        // strace is attached anew for each direction, so each total covers one direction's
        // messages alone.
        figures->callsToDevice = callsPerMessage(child.processId(), directory,
                                                 [&] { toDevice.latency(CountedMessages); });
        toDevice.drain();
        figures->callsToPipe =
            callsPerMessage(child.processId(), directory, [&] { toPipe.latency(CountedMessages); });
        toPipe.drain();
    } else {
        std::fprintf(stderr, "the headless route did not come up\n");
    }
    child.terminate();
    child.finish(EndTimeoutMs);
    if (client >= 0)
        ::close(client);
    return up;
}

// Both programs are the pipe's client here. For socat this is the windowed trials' command, and it
// is stored in the same socatCommand slot.
bool BenchDriver::startHeadless(Subject subject, ChildProcess *child, const PtyLine &line,
                                const std::string &directory)
{
    if (subject == Subject::Socat)
        return startSocat(child, line, directory, End::Client);
    return child->start({TARVIK_CLI_BINARY, "--headless", "--port", line.slavePath().toStdString(),
                         "--pipe", directory + "/" + SocketListener::PipeName},
                        {{"TMPDIR", directory}, {"XDG_RUNTIME_DIR", directory}});
}

void BenchDriver::printHeadless() const
{
    const std::vector<HeadlessFigures> &t = headless[int(Subject::Tarvik)];
    const std::vector<HeadlessFigures> &s = headless[int(Subject::Socat)];
    // Gives five values for one measure: the two medians as text, the ratio as text, then the
    // ratio and the program's own median as numbers for judging the goals.
    auto shown = [&](double HeadlessFigures::*value, int decimals) {
        std::vector<double> tarvik, socat, ratios;
        for (std::size_t pair = 0; pair < t.size() && pair < s.size(); ++pair) {
            tarvik.push_back(t[pair].*value);
            socat.push_back(s[pair].*value);
            // A pair without a positive socat figure is left out of the ratios. If none remains,
            // median() returns -1 and the ratio is shown as "-".
            if (s[pair].*value > 0)
                ratios.push_back(t[pair].*value / s[pair].*value);
        }
        const double ratioShown = median(ratios);
        return std::make_tuple(figure(median(tarvik), decimals), figure(median(socat), decimals),
                               ratioShown < 0 ? std::string("-") : ratio(ratioShown, 1), ratioShown,
                               median(tarvik));
    };
    std::printf("\nThe headless program tarvik-cli the pipe's client, beside socat (%d pairs, "
                "medians; each ratio the median of the pairs' own):\n\n",
                int(t.size()));
    std::printf("| Measure | tarvik-cli | socat | tarvik-cli / socat | Goal |\n");
    std::printf("|---|---|---|---|---|\n");
    struct Line
    {
        const char *name;
        double HeadlessFigures::*value;
        int decimals;
        // Zero or less means that the measure has no goal, as for the calls from serial to pipe.
        double factor;
        // Chooses what factor bounds: the ratio to socat if true, the program's own median if
        // false.
        bool againstSocat;
    };
    const Line lines[] = {
        {"Start to both sides open, first byte across (ms)", &HeadlessFigures::startMs, 2,
         StartFactor, true},
        {"Private memory, Private_Clean+Private_Dirty (KiB)", &HeadlessFigures::privateKiB, 0,
         PrivateFactor, true},
        {"Resident memory, Rss (KiB)", &HeadlessFigures::residentKiB, 0, ResidentFactor, true},
        {"System calls per 16-byte message pipe->serial", &HeadlessFigures::callsToDevice, 2,
         CallsToDevice, false},
        {"System calls per 16-byte message serial->pipe", &HeadlessFigures::callsToPipe, 2, -1,
         false}};
    std::vector<std::string> goals;
    for (const Line &line : lines) {
        const auto [tarvik, socat, ratioText, ratioValue, tarvikValue] =
            shown(line.value, line.decimals);
        std::string goal = "-";
        if (line.factor > 0) {
            goal = "at most " + number(line.factor, line.againstSocat ? 1 : 0) +
                   (line.againstSocat ? "x socat" : "");
            // Missing figures are negative and fail the >= 0 test. A private memory ratio of 1.25
            // is met against 1.3, and 5.5 calls to the device are not met against 5.
            const bool met = line.againstSocat ? ratioValue >= 0 && ratioValue <= line.factor
                                               : tarvikValue >= 0 && tarvikValue <= line.factor;
            // Kept for later because a line printed now would break the Markdown table apart.
            goals.push_back(std::string(line.name) + ", " + goal + ": " + metGoal(met));
        }
        row(line.name, tarvik, socat, ratioText, goal);
    }
    std::printf("\nSystem calls: strace -f -c attached to all the program's threads over %d "
                "messages one at a time (the latency probe's, 0-10 ms apart), each way, divided by "
                "the messages; what it does idle meanwhile is counted in.\n\nGoals:\n",
                CountedMessages);
    for (const std::string &goal : goals)
        std::printf("- %s\n", goal.c_str());
    std::fflush(stdout);
}
