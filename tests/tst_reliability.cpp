#include "byteruns.h"
#include "mainwindow.h"
#include "messageboxanswerer.h"
#include "messagelog.h"
#include "pipeserver.h"
#include "pipesocket.h"
#include "pseudoterminal.h"
#include "ptyline.h"
#include "serialport.h"
#include "socketlistener.h"
#include "streampump.h"
#include "uucplock.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype MiB = 1024 * 1024;
constexpr qsizetype SerialToPipeBytes = 8 * MiB;
constexpr qsizetype PipeToSerialBytes = 1 * MiB;
// The pipe side is read 1024 bytes a 10 ms tick, so its mebibyte takes about 10 s.
constexpr int IntegrityTimeoutMs = 45000;
constexpr int KillCycles = 50;
constexpr qint64 BreakNoticeGoalMs = 100;
// Ten times the goal, for a loaded machine; the figures are printed either way.
constexpr qint64 BreakNoticeBoundMs = 10 * BreakNoticeGoalMs;
constexpr int BreakWaitMs = 5000;
constexpr int ServerPauseMs = 2000;
// As VM software does while its guest is paused or busy booting.
constexpr int ServerStallMs = 10000;
// The window's event loop comes round every poll; a bound far above that, for a loaded machine.
constexpr qint64 ResponsiveBoundMs = 500;
// Serial traffic that outlasts the stall by a few seconds: 80 kB/s for about 13 s.
constexpr qsizetype StallStreamBytes = 1 * MiB;
const QString OverflowWarning = QStringLiteral("does not keep up");
const QString CloseWarning = QStringLiteral("dropped at close");
constexpr int StreamTimeoutMs = 30000;
constexpr int SettleMs = 300;
constexpr int IdleWindowMs = 1000;
constexpr double IdleCpuLimitSeconds = 0.1;
constexpr int WarningLimit = 10;
constexpr int RecoveryWindowMs = 500;
constexpr qint64 RecoveredStallLimitMs = 1000;
// A steady stream that puts bytes in every 10 ms poll of the port: 256 bytes every 5 ms.
constexpr int TrickleChunk = 256;
constexpr int TricklePauseMs = 5;
// Traffic in packets, with quiet polls between them: 4 KiB every 50 ms.
constexpr int BurstChunk = 4096;
constexpr int BurstPauseMs = 50;
// Far more than the server's socket takes in while it reads nothing: 16 KiB every 10 ms.
constexpr int FloodChunk = 16 * 1024;
constexpr int FloodPauseMs = 10;
// Enough for any of the streams to outlast the test that sends it.
constexpr qsizetype StreamBytes = 8 * MiB;
// A fast USB device's worth, sent without a pause.
constexpr qsizetype FloodBytes = 16 * MiB;
constexpr qsizetype ReplySize = 64;
constexpr qsizetype PipeBurstBytes = 64 * 1024;
// 64 KiB take 0.64 s at the pipe side's 102.4 kB/s.
constexpr int PipeBurstTimeoutMs = 10000;
constexpr int CheckIntervalMs = 5;
constexpr qsizetype EverythingWaiting = 64 * MiB;
constexpr int ServerSliceMs = 10;
constexpr int HelperTimeoutMs = 10000;

const char HoldPortMode[] = "--hold-port";
const char HeldAnswer[] = "held";

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// Empty when the two streams are the same, else where and how they part.
QString difference(const QByteArray &actual, const QByteArray &expected)
{
    if (QCryptographicHash::hash(actual, QCryptographicHash::Sha256) ==
            QCryptographicHash::hash(expected, QCryptographicHash::Sha256) &&
        actual.size() == expected.size())
        return QString();
    const auto parted =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return QStringLiteral("%1 bytes came of %2; the first wrong or missing one is at offset %3")
        .arg(actual.size())
        .arg(expected.size())
        .arg(parted.first - actual.begin());
}

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
        .size();
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop as the program's own loop does, until done() or timeoutMs. QTest's waits
// process events only between sleeps, which would throttle the serial port's reading.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(CheckIntervalMs);
    if (!done())
        loop.exec();
    return done();
}

// As runUntil(), for a server in this thread that must keep reading meanwhile: a window blocked
// in a write to it would otherwise never come back.
bool drainUntil(PipeServer *server, const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        server->receive(EverythingWaiting, ServerSliceMs);
    return done();
}

int warningCount = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warningCount;
}

// Whether a program has put the terminal in exclusive mode: root is let through and asks the
// terminal, anyone else is refused.
bool heldExclusively(const QString &device)
{
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool held = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return held;
}

// In the helper process: holds the device open through the program's own serial adapter, as a
// second instance of the program would, until its input closes.
int holdPort(const char *devicePath)
{
    int argc = 1;
    char name[] = "holder";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const PortSettings settings = {BAUD9600, DATA_8, PAR_NONE, STOP_1, FLOW_OFF};
    SerialPort port(QString::fromLocal8Bit(devicePath), settings);
    if (!port.open(QIODevice::ReadWrite))
        return EXIT_FAILURE;
    std::printf("%s\n", HeldAnswer);
    std::fflush(stdout);
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    return EXIT_SUCCESS;
}

// The moment a widget became enabled: when the window showed what happened.
class EnabledWatcher : public QObject
{
public:
    explicit EnabledWatcher(QWidget *widget)
        : widget(widget)
    {
        widget->installEventFilter(this);
        clock.start();
    }

    void reset() { enabledAtMs = -1; }
    bool fired() const { return enabledAtMs >= 0; }
    qint64 enabledAtMs = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget && event->type() == QEvent::EnabledChange && widget->isEnabled() &&
            !fired())
            enabledAtMs = clock.elapsed();
        return false;
    }

private:
    QWidget *widget;
};

// The longest time the GUI thread went without getting back to its event loop, seen by a fast
// timer of its own: how long the window could not respond.
class StallMeter : public QObject
{
public:
    static constexpr int IntervalMs = 5;

    explicit StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(IntervalMs);
        connect(&timer, &QTimer::timeout, this,
                [this] { longestMs = std::max(longestMs, clock.restart()); });
        reset();
        timer.start();
    }

    void reset()
    {
        longestMs = 0;
        clock.start();
    }
    qint64 longestMs = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
};

// A window joined to a pseudo-terminal and a socket server, with a pump on each far end.
struct FarEnds
{
    SocketListener listener;
    std::unique_ptr<PtyLine> line;
    std::unique_ptr<StreamPump> serialEnd;
    std::unique_ptr<StreamPump> pipeEnd;
};

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;

    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    QToolButton *button(const char *name) const { return child<QToolButton>(name); }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void showWindow(const QString &deviceDirectory);
    void joinRoute(FarEnds *route);
    void openSerial(const QString &portName);
    void connectPipe(PipeServer *server);

private slots:
    void cleanup();

    void steadySerialStreamLeavesPipeWorking_data();
    void steadySerialStreamLeavesPipeWorking();
    void pipeServerKilledMidStream();
    void serialDeviceGoneMidStream();
    void pipeServerStopsReading();
    void pipeServerNeverAccepts();
    void floodArrivesWhole_data();
    void floodArrivesWhole();
    void badPipePaths_data();
    void badPipePaths();
    void badSerialDevices_data();
    void badSerialDevices();
};

void TestReliability::cleanup()
{
    window.reset();
    SerialPort::setDeviceDirectory(QString());
}

void TestReliability::showWindow(const QString &deviceDirectory)
{
    SerialPort::setDeviceDirectory(deviceDirectory);
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestReliability::openSerial(const QString &portName)
{
    child<QComboBox>("cmbPortName")->setCurrentText(portName);
    click("btnComConnect");
    QVERIFY2(button("btnComDisconnect")->isEnabled(), qPrintable(portName + " did not open"));
}

void TestReliability::connectPipe(PipeServer *server)
{
    click("btnPipeConnect");
    QVERIFY(server->waitForClient());
    QVERIFY(button("btnPipeDisconnect")->isEnabled());
}

void TestReliability::joinRoute(FarEnds *route)
{
    QVERIFY(route->listener.isListening());
    route->line = std::make_unique<PtyLine>(QStringLiteral("COM1"), route->listener.directory());
    QVERIFY2(route->line->isValid(), qPrintable(route->line->errorString()));
    showWindow(route->listener.directory());
    if (QTest::currentTestFailed())
        return;
    openSerial(QStringLiteral("COM1"));
    if (QTest::currentTestFailed())
        return;
    click("btnPipeConnect");
    const int client = route->listener.takeClient(PipeServer::DefaultTimeoutMs);
    QVERIFY(client >= 0);
    QVERIFY(button("btnPipeDisconnect")->isEnabled());
    route->serialEnd = std::make_unique<StreamPump>(route->line->takeMaster());
    route->pipeEnd = std::make_unique<StreamPump>(client);
}

void TestReliability::steadySerialStreamLeavesPipeWorking_data()
{
    QTest::addColumn<bool>("serverGoes");
    QTest::newRow("pipe bytes reach the serial side") << false;
    QTest::newRow("a server that goes away is noticed") << true;
}

// A device that sends something in every poll of the port must neither keep the pipe's bytes
// from reaching it nor hide a server that went away.
void TestReliability::steadySerialStreamLeavesPipeWorking()
{
    QFETCH(bool, serverGoes);
    FarEnds route;
    joinRoute(&route);
    if (QTest::currentTestFailed())
        return;
    route.serialEnd->send(randomBytes(StreamBytes, 8), TrickleChunk, TricklePauseMs);
    QTRY_VERIFY(route.pipeEnd->receivedCount() > 0);
    QElapsedTimer clock;
    clock.start();

    if (serverGoes) {
        route.pipeEnd->hangUp();
        const bool noticed =
            runUntil([&] { return button("btnPipeConnect")->isEnabled(); }, BreakWaitMs);
        qInfo("while the serial side streamed, a server gone %lld ms ago was %s", clock.elapsed(),
              noticed ? "noticed" : "not noticed");
        QVERIFY(noticed);
        QVERIFY(!button("btnPipeDisconnect")->isEnabled());
        return;
    }
    const QByteArray burst = randomBytes(PipeBurstBytes, 9);
    route.pipeEnd->send(burst);
    runUntil([&] { return route.serialEnd->receivedCount() >= burst.size(); }, PipeBurstTimeoutMs);
    qInfo("while the serial side streamed, %lld of %lld bytes from the pipe reached it in %lld ms",
          route.serialEnd->receivedCount(), burst.size(), clock.elapsed());
    const QString lost = difference(route.serialEnd->received(), burst);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
}

// The pipe server dies by SIGKILL while serial bytes stream into it, again and again: each time
// the window notices at once, offers to connect again, and the new connection carries bytes both
// ways. Nothing of the dead links stays open.
void TestReliability::pipeServerKilledMidStream()
{
    PipeServer server;
    QVERIFY(server.isValid());
    PtyLine line(QStringLiteral("COM1"), server.directory());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    showWindow(server.directory());
    openSerial(QStringLiteral("COM1"));
    StreamPump serialEnd(line.takeMaster());
    serialEnd.send(randomBytes(StreamBytes, 3), BurstChunk, BurstPauseMs);
    EnabledWatcher watcher(button("btnPipeConnect"));
    const QByteArray reply = randomBytes(ReplySize, 4);
    const int descriptorsBefore = openDescriptors();

    QList<qint64> noticedMs;
    for (int cycle = 0; cycle < KillCycles; ++cycle) {
        QVERIFY(server.listen());
        connectPipe(&server);
        QVERIFY2(server.receive(ReplySize).size() == ReplySize,
                 qPrintable(QString("cycle %1: no serial bytes reached the pipe").arg(cycle)));
        const qint64 before = serialEnd.receivedCount();
        QVERIFY(server.send(reply));
        QVERIFY2(drainUntil(
                     &server, [&] { return serialEnd.receivedCount() >= before + ReplySize; },
                     PipeServer::DefaultTimeoutMs),
                 qPrintable(QString("cycle %1: no pipe bytes reached the serial side").arg(cycle)));
        QVERIFY(server.serveFromChild()); // a server that still runs, but reads no more

        watcher.reset();
        const qint64 killedAtMs = watcher.clock.elapsed();
        QVERIFY(server.killServer());
        QVERIFY2(QTest::qWaitFor([&] { return watcher.fired(); }, BreakWaitMs),
                 qPrintable(QString("cycle %1: the break was not noticed in %2 ms")
                                .arg(cycle)
                                .arg(BreakWaitMs)));
        noticedMs << watcher.enabledAtMs - killedAtMs;
        QVERIFY(!button("btnPipeDisconnect")->isEnabled());
    }
    QCOMPARE(openDescriptors(), descriptorsBefore);

    std::sort(noticedMs.begin(), noticedMs.end());
    const qint64 late = std::count_if(noticedMs.begin(), noticedMs.end(),
                                      [](qint64 ms) { return ms > BreakNoticeGoalMs; });
    qInfo("break noticed after SIGKILL, %d cycles: median %lld ms, max %lld ms, %lld over %lld ms",
          KillCycles, noticedMs[noticedMs.size() / 2], noticedMs.last(), late, BreakNoticeGoalMs);
    QVERIFY2(noticedMs[noticedMs.size() / 2] <= BreakNoticeGoalMs, "the median break was late");
    QVERIFY2(noticedMs.last() <= BreakNoticeBoundMs, "a break went unnoticed far too long");
}

// The serial device goes away while bytes flow both ways: the window survives, stays idle, and a
// new device behind the same name connects and carries bytes both ways.
void TestReliability::serialDeviceGoneMidStream()
{
    FarEnds route;
    joinRoute(&route);
    if (QTest::currentTestFailed())
        return;
    route.serialEnd->send(randomBytes(StreamBytes, 5), BurstChunk, BurstPauseMs);
    route.pipeEnd->send(randomBytes(StreamBytes, 6), BurstChunk, BurstPauseMs);
    QTRY_VERIFY(route.pipeEnd->receivedCount() > 0 && route.serialEnd->receivedCount() > 0);

    route.serialEnd->hangUp();
    QTest::qWait(SettleMs); // the window meets the dead device on both of its paths
    route.pipeEnd->stopSending();
    QTest::qWait(SettleMs);

    warningCount = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    const double before = cpuSeconds();
    QTest::qWait(IdleWindowMs);
    const double used = cpuSeconds() - before;
    qInstallMessageHandler(previous);
    qInfo("device gone: %.3f s of CPU in %d ms, %d warnings", used, IdleWindowMs, warningCount);
    QVERIFY2(used < IdleCpuLimitSeconds, "the window spins after the device went away");
    QVERIFY2(warningCount < WarningLimit, "the window keeps warning after the device went away");
    QVERIFY(button("btnPipeDisconnect")->isEnabled());

    click("btnComDisconnect");
    PtyLine replacement(QStringLiteral("COM1"), route.listener.directory());
    QVERIFY2(replacement.isValid(), qPrintable(replacement.errorString()));
    route.serialEnd = std::make_unique<StreamPump>(replacement.takeMaster());
    openSerial(QStringLiteral("COM1"));

    const qint64 pipeMark = route.pipeEnd->receivedCount();
    route.serialEnd->send("back again");
    QTRY_COMPARE(route.pipeEnd->received().mid(pipeMark), QByteArray("back again"));
    route.pipeEnd->send("and forth");
    QTRY_COMPARE(route.serialEnd->received(), QByteArray("and forth"));
}

// A server that stops reading while the device streams never holds the window: its event loop
// comes round all the while, the device is slowed rather than cut, and once the server reads
// again it gets everything, in order, with nothing lost and no warning. A DisConnect click in a
// second stall acts at once, and says what it dropped.
void TestReliability::pipeServerStopsReading()
{
    FarEnds route;
    joinRoute(&route);
    if (QTest::currentTestFailed())
        return;
    MessageLog log;
    StallMeter meter;
    const QByteArray payload = randomBytes(StallStreamBytes, 7);
    route.serialEnd->send(payload, BurstChunk, BurstPauseMs);
    QVERIFY(runUntil([&] { return route.pipeEnd->receivedCount() > 0; }, StreamTimeoutMs));

    meter.reset();
    route.pipeEnd->pauseReading(ServerStallMs);
    QVERIFY(runUntil([&] { return route.pipeEnd->receivedCount() >= payload.size(); },
                     ServerStallMs + StreamTimeoutMs));
    qInfo("the window's event loop was away for at most %lld ms while the server read nothing "
          "for %d ms",
          meter.longestMs, ServerStallMs);
    QVERIFY(meter.longestMs < ResponsiveBoundMs);
    const QString lost = difference(route.pipeEnd->received(), payload);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    QVERIFY2(log.matching(OverflowWarning).isEmpty(), qPrintable(log.text()));

    route.pipeEnd->pauseReading(ServerPauseMs);
    route.serialEnd->send(payload, FloodChunk, FloodPauseMs);
    QTest::qWait(ServerPauseMs / 2);
    QElapsedTimer clock;
    clock.start();
    click("btnPipeDisconnect");
    const qint64 clickMs = clock.elapsed();
    qInfo("DisConnect took %lld ms in a stall", clickMs);
    QVERIFY(clickMs < ResponsiveBoundMs);
    QVERIFY(button("btnPipeConnect")->isEnabled());
    QVERIFY(runUntil([&] { return route.pipeEnd->peerGone(); }, StreamTimeoutMs));
    QCOMPARE(log.matching(CloseWarning).size(), 1);
}

// A server that listens but never accepts: the link connects into its queue, the window stays
// responsive, the device is held back once the socket and the link are full, and when the
// server at last accepts it gets every byte.
void TestReliability::pipeServerNeverAccepts()
{
    SocketListener listener;
    QVERIFY(listener.isListening());
    PtyLine line(QStringLiteral("COM1"), listener.directory());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    showWindow(listener.directory());
    openSerial(QStringLiteral("COM1"));
    if (QTest::currentTestFailed())
        return;
    click("btnPipeConnect");
    QVERIFY(button("btnPipeDisconnect")->isEnabled());
    StreamPump serialEnd(line.takeMaster());
    MessageLog log;
    StallMeter meter;
    const QByteArray payload = randomBytes(StallStreamBytes, 11);
    serialEnd.send(payload, FloodChunk, FloodPauseMs);
    QTest::qWait(ServerPauseMs);
    qInfo("the window's event loop was away for at most %lld ms; the device got %lld of %lld "
          "bytes away while nobody accepted",
          meter.longestMs, serialEnd.sentCount(), qint64(payload.size()));
    QVERIFY(meter.longestMs < ResponsiveBoundMs);
    QVERIFY(serialEnd.sentCount() < payload.size());

    StreamPump pipeEnd(listener.takeClient(PipeServer::DefaultTimeoutMs));
    QVERIFY(runUntil([&] { return pipeEnd.receivedCount() >= payload.size(); }, StreamTimeoutMs));
    QTest::qWait(SettleMs);
    const QString lost = difference(pipeEnd.received(), payload);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    QVERIFY2(log.matching(OverflowWarning).isEmpty(), qPrintable(log.text()));
}

void TestReliability::floodArrivesWhole_data()
{
    QTest::addColumn<qsizetype>("toPipe");
    QTest::addColumn<qsizetype>("toSerial");
    // 0: as fast as the device's far end can write.
    QTest::addColumn<int>("devicePauseMs");
    QTest::newRow("serial->pipe") << FloodBytes << qsizetype(0) << 0;
    QTest::newRow("pipe->serial") << qsizetype(0) << FloodBytes << 0;
    QTest::newRow("both ways at once") << FloodBytes << FloodBytes << 0;
    // 1.6 MB/s, sixty times the fastest line rate, in 16 KiB bursts.
    QTest::newRow("both ways, the device in bursts")
        << SerialToPipeBytes << PipeToSerialBytes << FloodPauseMs;
}

// Random bytes through the whole window from a source that sends as fast as it can, to a reader
// that reads as fast as it can: the window slows the source to what the other side takes, and
// each side gets exactly what the other sent, in order, with nothing lost and nothing added.
void TestReliability::floodArrivesWhole()
{
    QFETCH(qsizetype, toPipe);
    QFETCH(qsizetype, toSerial);
    QFETCH(int, devicePauseMs);
    FarEnds route;
    joinRoute(&route);
    if (QTest::currentTestFailed())
        return;
    MessageLog log;
    const QByteArray serialPayload = randomBytes(toPipe, 12);
    const QByteArray pipePayload = randomBytes(toSerial, 13);
    QElapsedTimer clock;
    clock.start();
    if (devicePauseMs > 0)
        route.serialEnd->send(serialPayload, FloodChunk, devicePauseMs);
    else
        route.serialEnd->send(serialPayload);
    route.pipeEnd->send(pipePayload);
    runUntil(
        [&] {
            return route.pipeEnd->receivedCount() >= toPipe &&
                   route.serialEnd->receivedCount() >= toSerial;
        },
        IntegrityTimeoutMs);
    qInfo("%lld bytes serial->pipe and %lld pipe->serial in %lld ms",
          route.pipeEnd->receivedCount(), route.serialEnd->receivedCount(), clock.elapsed());
    QTest::qWait(SettleMs); // nothing more may follow
    const QString serialLost = difference(route.pipeEnd->received(), serialPayload);
    QVERIFY2(serialLost.isEmpty(), qPrintable("serial->pipe: " + serialLost));
    const QString pipeLost = difference(route.serialEnd->received(), pipePayload);
    QVERIFY2(pipeLost.isEmpty(), qPrintable("pipe->serial: " + pipeLost));
    QVERIFY2(log.matching(OverflowWarning).isEmpty(), qPrintable(log.text()));
}

void TestReliability::badPipePaths_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind :
         {"directory", "regular file", "dangling symlink", "stale socket", "another user's"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Whatever sits where the pipe should be, connecting fails cleanly and soon, leaves nothing
// open, and a real server there afterwards is reached.
void TestReliability::badPipePaths()
{
    QFETCH(QString, kind);
    PipeServer server;
    QVERIFY(server.isValid());
    const QString path = server.path();
    if (kind == "directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "regular file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a socket");
    } else if (kind == "dangling symlink") {
        QVERIFY(QFile::link(server.directory() + "/nowhere", path));
    } else if (kind == "stale socket") {
        QVERIFY(server.makeStaleSocket());
    } else {
        if (::geteuid() != 0)
            QSKIP("only root can serve a socket as another user");
        if (!::getpwnam("nobody"))
            QSKIP("no user nobody on this machine");
        QVERIFY(server.listenAsUser("nobody"));
    }
    showWindow(server.directory());
    const int descriptorsBefore = openDescriptors();

    QElapsedTimer clock;
    clock.start();
    click("btnPipeConnect");
    const qint64 waitedMs = clock.elapsed();
    QVERIFY2(waitedMs < qint64(PipeSocket::WaitTimeoutMs),
             qPrintable(QString("waited %1 ms").arg(waitedMs)));
    QVERIFY(button("btnPipeConnect")->isEnabled());
    QVERIFY(!button("btnPipeDisconnect")->isEnabled());
    QCOMPARE(openDescriptors(), descriptorsBefore);

    QVERIFY(server.listen());
    connectPipe(&server);
}

void TestReliability::badSerialDevices_data()
{
    QTest::addColumn<QString>("kind");
    // What the box says below its text; %1 the holder's pid.
    QTest::addColumn<QString>("reason");

    const QString notSerial = QStringLiteral("not a serial device");
    const QString heldBySocat = QStringLiteral("held by another program: process %1 (socat)");
    QTest::newRow("directory") << "directory" << notSerial;
    QTest::newRow("/dev/null") << "/dev/null" << notSerial;
    QTest::newRow("FIFO") << "FIFO" << notSerial;
    // The name the system keeps for a process is cut to 15 bytes.
    QTest::newRow("held by another instance")
        << "held by another instance"
        << "held by another program: process %1 (tst_reliability)";
    QTest::newRow("held by socat with a lock") << "held by socat with a lock" << heldBySocat;
    // No lock file names socat: its open descriptor does.
    QTest::newRow("held by socat in exclusive mode alone")
        << "held by socat in exclusive mode alone" << heldBySocat;
}

// Whatever sits behind the port's name, a failed connect shows the message box, saying why, and
// leaves the window as it was, and the good device is connected afterwards.
void TestReliability::badSerialDevices()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    PipeServer server;
    QVERIFY(server.isValid() && server.listen());
    PseudoTerminal good(QStringLiteral("COM1"), server.directory());
    QVERIFY2(good.isOpen(), qPrintable(good.errorString()));
    PseudoTerminal held(QStringLiteral("COM2"), server.directory());
    QVERIFY2(held.isOpen(), qPrintable(held.errorString()));
    const QString alias = server.directory() + "/COM2";
    // Before the holder, so that a holder that leaves its lock file behind has ended when it goes.
    UucpLock lock(held.slavePath());
    QProcess holder;
    const auto endHolder = qScopeGuard([&holder] {
        holder.closeWriteChannel();
        holder.terminate();
        holder.waitForFinished(HelperTimeoutMs);
    });
    if (kind == "directory") {
        QVERIFY(QFile::remove(alias) && QDir().mkdir(alias));
    } else if (kind == "/dev/null") {
        QVERIFY(QFile::remove(alias) && QFile::link(QStringLiteral("/dev/null"), alias));
    } else if (kind == "FIFO") {
        QVERIFY(QFile::remove(alias) && ::mkfifo(QFile::encodeName(alias).constData(), 0600) == 0);
    } else if (kind == "held by another instance") {
        holder.start(QCoreApplication::applicationFilePath(), {HoldPortMode, alias});
        QVERIFY(holder.waitForReadyRead(HelperTimeoutMs));
        QCOMPARE(holder.readLine().trimmed(), QByteArray(HeldAnswer));
        // Ended by a signal, the holder leaves its lock file behind for the next row's terminal,
        // which may get the same number.
        QVERIFY2(lock.adopt(), qPrintable(lock.errorString()));
    } else if (kind == "held by socat with a lock") {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        // The terminal is new, so a lock on its name is one that some other program left behind:
        // not this test's to remove.
        if (lock.isTaken())
            QSKIP(qPrintable(lock.path() + " is taken already"));
        // socat keeps to the UUCP lock files, and TIOCEXCL keeps out every other open but
        // root's.
        holder.start(QStringLiteral("socat"), {QStringLiteral("-u"),
                                               QStringLiteral("OPEN:%1,lockfile=%2,ioctl-void=%3")
                                                   .arg(held.slavePath(), lock.path())
                                                   .arg(TIOCEXCL),
                                               QStringLiteral("/dev/null")});
        QVERIFY(holder.waitForStarted(HelperTimeoutMs));
        QTRY_VERIFY(lock.isTaken());
        QVERIFY2(lock.adopt(), qPrintable(lock.errorString()));
    } else {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        holder.start(QStringLiteral("socat"),
                     {QStringLiteral("-u"),
                      QStringLiteral("OPEN:%1,ioctl-void=%2").arg(held.slavePath()).arg(TIOCEXCL),
                      QStringLiteral("/dev/null")});
        QVERIFY(holder.waitForStarted(HelperTimeoutMs));
        QTRY_VERIFY(heldExclusively(held.slavePath()));
    }
    showWindow(server.directory());

    {
        MessageBoxAnswerer answerer;
        child<QComboBox>("cmbPortName")->setCurrentText(QStringLiteral("COM2"));
        click("btnComConnect");
        QCOMPARE(answerer.count(), 1);
        QVERIFY(answerer.lastText().contains(QStringLiteral("COM2")));
        const QString why =
            reason.contains(QStringLiteral("%1")) ? reason.arg(holder.processId()) : reason;
        QCOMPARE(answerer.lastBox().informativeText, why);
    }
    QVERIFY(button("btnComConnect")->isEnabled());
    QVERIFY(!button("btnComDisconnect")->isEnabled());

    openSerial(QStringLiteral("COM1"));
    connectPipe(&server);
    QCOMPARE(good.write("good"), 4);
    QCOMPARE(server.receive(4), QByteArray("good"));
}

// The test can start itself as a second program that holds a serial device.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], HoldPortMode) == 0)
        return holdPort(argv[2]);
    QApplication app(argc, argv);
    TestReliability test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reliability.moc"
