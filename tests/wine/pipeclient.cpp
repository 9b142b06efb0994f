// The pipe link of tarvik.exe, PipeSocket over the Windows PipeChannel, driven as the window drives
// it against pipeserver.exe. Prints one PASS or FAIL line for each thing it checks. One case a run:
//   wine_pipeclient.exe CASE MARKER_DIRECTORY
#include "pipechannel.h"
#include "pipesocket.h"
#include "winecheck.h"
#include "winetest.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace WineTest;
using WineCheck::check;
using WineCheck::runFor;
using WineCheck::runUntil;

const QString LinkPipeName = QString::fromUtf16(PipeName);
// How much earlier than asked Wine's timers may end a wait.
constexpr qint64 TimerSlackMs = 500;
// How long a busy server holds its instance before letting it go, and how long a link that has
// been given up is watched for a connect it should no longer make.
constexpr int BusyHoldMs = 1000;
constexpr int GivenUpWatchMs = 1000;
// How long a connected channel with nothing to move is watched for signals it should not give.
constexpr int IdleWatchMs = 1000;

// Waits for the other side's step with the link's events running all along.
bool awaitStep(const std::string &markers, const char *marker)
{
    return runUntil([&] { return present(markers, marker); });
}

QString stateName(PipeSocket::LinkState state)
{
    static const char *const names[] = {"Disconnected", "Connecting", "Connected", "Disconnecting"};
    return QLatin1String(names[state]);
}

QByteArray pattern(qsizetype size, char (*byte)(std::size_t))
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = byte(std::size_t(i));
    return bytes;
}

// What a link delivers and how it ends, as the window sees them.
struct Watched
{
    QByteArray received;
    int broken = 0;
    QList<PipeSocket::LinkState> states;

    explicit Watched(PipeSocket &link)
    {
        QObject::connect(&link, &PipeSocket::readyRead,
                         [this](const QByteArray &data) { received += data; });
        QObject::connect(&link, &PipeSocket::PipeSocket_PipeBrokenSign, [this] { ++broken; });
        QObject::connect(&link, &PipeSocket::linkChanged,
                         [this, &link] { states.append(link.state()); });
    }
};

bool openLink(PipeSocket &link)
{
    const bool opened = link.open();
    check(opened && link.state() == PipeSocket::Connected,
          QStringLiteral("open: %1 (%2)").arg(stateName(link.state()), link.errorString()));
    return opened;
}

// Offers the bytes as the route does: only as much as there is room for, the rest once the link
// says it has sent some. Returns how many the link took.
qsizetype offer(PipeSocket &link, const QByteArray &bytes, qsizetype from)
{
    qsizetype taken = from;
    while (taken < bytes.size() && link.writeRoom() > 0) {
        const qsizetype size = qMin<qsizetype>(link.writeRoom(), bytes.size() - taken);
        const qint32 count = link.write(bytes.mid(taken, size));
        if (count <= 0)
            break;
        taken += count;
    }
    return taken;
}

// Names that no server answers: each fails at once, saying why.
void caseNone(const std::string &markers)
{
    const QString plainFile = QString::fromStdString(markers) + QStringLiteral("/plain");
    QFile file(plainFile);
    file.open(QIODevice::WriteOnly);
    file.close();
    const struct
    {
        QString name;
        QString reason;
    } rows[] = {
        {LinkPipeName, QStringLiteral("no server: %1 does not exist").arg(LinkPipeName)},
        {QStringLiteral("\\\\.\\pipe\\nothing_here"),
         QStringLiteral("no server: \\\\.\\pipe\\nothing_here does not exist")},
        {plainFile, QStringLiteral("%1 is not a pipe").arg(plainFile)},
    };
    for (const auto &row : rows) {
        PipeSocket link;
        link.setPipeName(row.name);
        const bool opened = link.open();
        check(!opened && link.state() == PipeSocket::Disconnected &&
                  link.errorString() == row.reason,
              QStringLiteral("open %1: %2, \"%3\" (expected Disconnected, \"%4\")")
                  .arg(row.name, stateName(link.state()), link.errorString(), row.reason));
    }
}

void receiveBacklog(Watched &watched, const std::string &markers)
{
    check(awaitStep(markers, Sent), QStringLiteral("the server sent its backlog of 3000 bytes"));
    const QByteArray expected = pattern(BacklogSize, backlogByte);
    runUntil([&] { return watched.received.size() >= expected.size(); });
    check(watched.received == expected,
          QStringLiteral("the backlog came: %1 of %2 bytes, %3")
              .arg(watched.received.size())
              .arg(expected.size())
              .arg(watched.received == expected.left(watched.received.size()) ? "in order"
                                                                              : "wrong"));
}

// Bytes both ways; the upload is more than the link and the pipe hold together.
void caseStream(const std::string &markers)
{
    PipeSocket link;
    Watched watched(link);
    if (!openLink(link))
        return;
    receiveBacklog(watched, markers);
    const QByteArray upload = pattern(UploadSize, uploadByte);
    qsizetype taken = offer(link, upload, 0);
    QObject::connect(&link, &PipeSocket::bytesWritten, [&] { taken = offer(link, upload, taken); });
    runUntil([&] { return taken == upload.size() && link.bytesToWrite() == 0; });
    check(taken == upload.size() && link.bytesToWrite() == 0,
          QStringLiteral("upload: %1 of %2 bytes taken, %3 still waiting")
              .arg(taken)
              .arg(upload.size())
              .arg(link.bytesToWrite()));
    link.close();
    check(awaitStep(markers, Done), QStringLiteral("the server got every byte in order, then "
                                                   "saw the link go"));
}

// A server whose only instance has a client: the link waits, Connecting, without holding the
// caller, and ends as the table row says.
enum class BusyEnd { Freed, TimedOut, GivenUp };

void busyFreed(PipeSocket &link, Watched &watched, const std::string &markers,
               const QElapsedTimer &clock)
{
    runFor(BusyHoldMs);
    check(link.state() == PipeSocket::Connecting,
          QStringLiteral("still %1 after %2 ms").arg(stateName(link.state())).arg(BusyHoldMs));
    signal(markers, Free);
    runUntil([&] { return link.state() != PipeSocket::Connecting; });
    check(link.state() == PipeSocket::Connected && awaitStep(markers, Connected),
          QStringLiteral("%1 %2 ms after open, once the instance was free")
              .arg(stateName(link.state()))
              .arg(clock.elapsed()));
    check(watched.states == QList{PipeSocket::Connecting, PipeSocket::Connected},
          QStringLiteral("the states went Connecting, Connected"));
}

void busyTimedOut(PipeSocket &link, Watched &watched, const QElapsedTimer &clock)
{
    runUntil([&] { return link.state() != PipeSocket::Connecting; });
    const qint64 elapsed = clock.elapsed();
    const QString reason = QStringLiteral("no free instance within 5 s");
    check(link.state() == PipeSocket::Disconnected && link.errorString() == reason &&
              elapsed >= PipeSocket::WaitTimeoutMs - TimerSlackMs,
          QStringLiteral("%1 after %2 ms, \"%3\" (expected Disconnected after 5000 ms, \"%4\")")
              .arg(stateName(link.state()))
              .arg(elapsed)
              .arg(link.errorString(), reason));
    check(watched.states == QList{PipeSocket::Connecting, PipeSocket::Disconnected},
          QStringLiteral("the states went Connecting, Disconnected"));
}

// Given up while Connecting, the link must not take the instance once it is free: a plain
// client of ours gets it.
void busyGivenUp(PipeSocket &link, Watched &watched, const std::string &markers)
{
    runFor(BusyHoldMs / 2);
    link.close();
    check(link.state() == PipeSocket::Disconnected && link.errorString().isEmpty(),
          QStringLiteral("closed while Connecting: %1 at once, \"%2\"")
              .arg(stateName(link.state()), link.errorString()));
    signal(markers, Free);
    runFor(GivenUpWatchMs);
    check(watched.states == QList{PipeSocket::Connecting, PipeSocket::Disconnected},
          QStringLiteral("no connect after the close: the states went %1 times")
              .arg(watched.states.size()));
    const HANDLE other =
        CreateFileW(reinterpret_cast<LPCWSTR>(PipeName), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    check(other != INVALID_HANDLE_VALUE && awaitStep(markers, Connected),
          QStringLiteral("the freed instance went to another client"));
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);
}

void runBusy(const std::string &markers, BusyEnd end)
{
    PipeSocket link;
    Watched watched(link);
    QElapsedTimer clock;
    clock.start();
    const bool opened = link.open();
    const qint64 openMs = clock.elapsed();
    check(!opened && link.state() == PipeSocket::Connecting,
          QStringLiteral("open on a busy pipe returns %1 in %2 ms")
              .arg(stateName(link.state()))
              .arg(openMs));
    if (end == BusyEnd::Freed)
        busyFreed(link, watched, markers, clock);
    else if (end == BusyEnd::TimedOut)
        busyTimedOut(link, watched, clock);
    else
        busyGivenUp(link, watched, markers);
    link.close();
    signal(markers, Done);
}

// The server reads nothing: the link takes what the pipe and its own room hold and then nothing
// more, without dropping; once the server reads, every byte goes.
void caseStall(const std::string &markers)
{
    PipeSocket link;
    if (!openLink(link))
        return;
    const QByteArray upload = pattern(4 * PipeSocket::WriteCapacity, uploadByte);
    qsizetype taken = offer(link, upload, 0);
    runFor(BusyHoldMs);
    taken = offer(link, upload, taken);
    const qint32 more = link.write(upload.mid(taken, 1));
    check(link.writeRoom() == 0 && more == 0 && taken < upload.size(),
          QStringLiteral("a server that reads nothing: %1 bytes taken, %2 waiting in the link, "
                         "room %3, a further write took %4")
              .arg(taken)
              .arg(link.bytesToWrite())
              .arg(link.writeRoom())
              .arg(more));
    record(markers, Count, std::to_string(taken));
    signal(markers, Sent);
    runUntil([&] { return link.bytesToWrite() == 0; });
    check(link.bytesToWrite() == 0 && link.writeRoom() == PipeSocket::WriteCapacity,
          QStringLiteral("once the server reads: %1 bytes waiting, room %2")
              .arg(link.bytesToWrite())
              .arg(link.writeRoom()));
    check(awaitStep(markers, Done),
          QStringLiteral("the server got all %1 bytes in order").arg(taken));
}

// While the link's reading is paused the server is held up; once it reads again every byte comes.
void casePaused(const std::string &markers)
{
    PipeSocket link;
    Watched watched(link);
    if (!openLink(link))
        return;
    link.setReadingPaused(true);
    signal(markers, Connected);
    awaitStep(markers, Sent);
    const qsizetype written = std::strtoll(recorded(markers, Count).c_str(), nullptr, 10);
    check(written < qsizetype(PausedStreamSize) && watched.received.isEmpty(),
          QStringLiteral("paused: the server got %1 of %2 bytes written, %3 delivered meanwhile")
              .arg(written)
              .arg(PausedStreamSize)
              .arg(watched.received.size()));
    link.setReadingPaused(false);
    runUntil([&] { return watched.received.size() >= qsizetype(PausedStreamSize); });
    check(watched.received == pattern(PausedStreamSize, backlogByte),
          QStringLiteral("resumed: %1 of %2 bytes came, %3")
              .arg(watched.received.size())
              .arg(PausedStreamSize)
              .arg(watched.received == pattern(watched.received.size(), backlogByte) ? "in order"
                                                                                     : "wrong"));
    signal(markers, Done);
}

// The server goes, with or without last words: they come first, then the broken pipe.
void runGone(const std::string &markers, const QByteArray &lastWords)
{
    PipeSocket link;
    Watched watched(link);
    if (!openLink(link))
        return;
    signal(markers, Connected);
    runUntil([&] { return watched.broken > 0; });
    const QString reason = QStringLiteral("the server closed the pipe");
    check(watched.broken == 1 && link.state() == PipeSocket::Disconnected &&
              link.errorString() == reason,
          QStringLiteral("broken pipe signs %1, %2, \"%3\" (expected 1, Disconnected, \"%4\")")
              .arg(watched.broken)
              .arg(stateName(link.state()), link.errorString(), reason));
    check(watched.received == lastWords,
          QStringLiteral("before it: \"%1\"").arg(QString::fromLatin1(watched.received)));
    check(link.write("late") == 0, QStringLiteral("a write after it takes nothing"));
    signal(markers, Done);
}

void caseClose(const std::string &markers)
{
    runGone(markers, QByteArray(LastWords));
}

void caseDisconnect(const std::string &markers)
{
    runGone(markers, QByteArray());
}

// The channel under the link, and what it says, counted.
struct ChannelWatch
{
    PipeChannel channel;
    int readable = 0;
    int writable = 0;
    QByteArray received;
    qint64 lastRead = 0;

    ChannelWatch()
    {
        QObject::connect(&channel, &PipeChannel::readable, [this] {
            ++readable;
            char buffer[PipeSocket::ReadChunkSize];
            lastRead = channel.read(buffer, sizeof buffer);
            if (lastRead > 0)
                received.append(buffer, lastRead);
        });
        QObject::connect(&channel, &PipeChannel::writable, [this] { ++writable; });
    }
};

// Watched both ways with nothing to move, the channel says once that it can take bytes and then
// nothing until the server sends; then once for each thing there is to tell.
void caseIdle(const std::string &markers)
{
    ChannelWatch watch;
    const bool connected = watch.channel.connectTo(LinkPipeName) == PipeChannel::Attempt::Connected;
    check(connected,
          QStringLiteral("connect: %1")
              .arg(connected ? QStringLiteral("Connected") : watch.channel.errorString()));
    if (!connected)
        return;
    watch.channel.setReadWatched(true);
    watch.channel.setWriteWatched(true);
    runFor(IdleWatchMs);
    check(watch.readable == 0 && watch.writable == 1,
          QStringLiteral("idle for %1 ms: readable %2 times, writable %3 (expected 0 and 1)")
              .arg(IdleWatchMs)
              .arg(watch.readable)
              .arg(watch.writable));
    watch.channel.setWriteWatched(false);
    signal(markers, Connected);
    runUntil([&] { return watch.lastRead < 0; });
    check(watch.received == LastWords && watch.lastRead < 0 && watch.readable == 2,
          QStringLiteral("the server's words and its close: \"%1\", then %2, in %3 readable "
                         "signs (expected 2)")
              .arg(QString::fromLatin1(watch.received))
              .arg(watch.lastRead)
              .arg(watch.readable));
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A server of this client's own user is let through. The open asks that the server may identify
// this client but not act as it; Wine grants every server full impersonation whatever the client
// asks, so there the level is only shown.
void casePeer(const std::string &markers)
{
    PipeSocket link;
    if (!openLink(link))
        return;
    check(link.write("!") == 1 && awaitStep(markers, Sent),
          QStringLiteral("the server read from this client and impersonated it"));
    const std::string level = recorded(markers, ImpersonationLevel);
    const QString found =
        QStringLiteral("the server may act as this client at level %1 (identification is %2)")
            .arg(QString::fromStdString(level))
            .arg(int(SecurityIdentification));
    if (underWine())
        std::printf("INFO: %s; Wine does not honour the client's limit\n", qPrintable(found));
    else
        check(level == std::to_string(SecurityIdentification), found);
    signal(markers, Done);
}

// The process that made the pipe is gone, so whoever serves it now cannot be told: refused.
void caseOrphan(const std::string &markers)
{
    PipeSocket link;
    const bool opened = link.open();
    check(!opened && link.state() == PipeSocket::Disconnected &&
              link.errorString().startsWith(QStringLiteral("refused as untrusted: ")),
          QStringLiteral("open with no server process to check: %1, \"%2\"")
              .arg(stateName(link.state()), link.errorString()));
    check(awaitStep(markers, Closed), QStringLiteral("the server saw the refused client's end "
                                                     "closed"));
}

// Sends back whatever comes, as the window's route passes bytes on: only what the link has room
// for, and no reading while some wait; until the server goes. The server takes its figures of
// the link alone this way.
void caseEcho(const std::string &)
{
    PipeSocket link;
    QByteArray waiting;
    qint64 echoed = 0;
    const auto pass = [&] {
        const qint32 taken = link.write(waiting.left(link.writeRoom()));
        waiting.remove(0, taken);
        echoed += taken;
        link.setReadingPaused(!waiting.isEmpty());
    };
    QObject::connect(&link, &PipeSocket::readyRead, [&](const QByteArray &data) {
        waiting += data;
        pass();
    });
    QObject::connect(&link, &PipeSocket::bytesWritten, pass);
    Watched watched(link);
    if (!openLink(link))
        return;
    runUntil([&] { return watched.broken > 0; });
    check(watched.broken == 1 && waiting.isEmpty(),
          QStringLiteral("echoed %1 bytes until the server closed, %2 left")
              .arg(echoed)
              .arg(waiting.size()));
}

struct Case
{
    const char *name;
    std::function<void(const std::string &)> run;
};

const Case Cases[] = {
    {"none", caseNone},
    {"stream", caseStream},
    {"busy-freed", [](const std::string &m) { runBusy(m, BusyEnd::Freed); }},
    {"busy-timeout", [](const std::string &m) { runBusy(m, BusyEnd::TimedOut); }},
    {"busy-given-up", [](const std::string &m) { runBusy(m, BusyEnd::GivenUp); }},
    {"stall", caseStall},
    {"paused", casePaused},
    {"idle", caseIdle},
    {"close", caseClose},
    {"disconnect", caseDisconnect},
    {"peer", casePeer},
    {"orphan", caseOrphan},
    {"echo", caseEcho},
};

} // namespace

int main(int argc, char *argv[])
{
    // Unbuffered, so that a run stopped by its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    if (argc == 3) {
        for (const Case &testCase : Cases) {
            if (std::strcmp(argv[1], testCase.name) == 0) {
                testCase.run(argv[2]);
                return WineCheck::failures() == 0 ? 0 : 1;
            }
        }
    }
    std::printf("usage: wine_pipeclient.exe CASE MARKER_DIRECTORY\n");
    return 2;
}
