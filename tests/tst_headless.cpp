#include "byteruns.h"
#include "headlessprogram.h"
#include "pipeserver.h"
#include "pseudoterminal.h"
#include "ptyline.h"
#include "serialport.h"
#include "socketlistener.h"
#include "streampump.h"
#include "uucplock.h"
#include "workingdirectory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr qsizetype MiB = 1024 * 1024;
constexpr qsizetype StreamBytes = 1 * MiB;
// Less than what the pseudo-terminal and the socket hold, so that neither side waits on the
// other while the test feeds both from one thread.
constexpr qsizetype ChunkBytes = 16 * 1024;
constexpr qsizetype BlockBytes = 32 * 1024;
constexpr int Outages = 3;
// Long enough for several attempts at one a second.
constexpr int OutageMs = 3500;
// From the server's return to the client's arrival, at one attempt a second.
constexpr qint64 ReconnectBoundMs = 2000;
constexpr qint32 Rate = 115200;
// For what has no bound of its own: far beyond anything but a stuck program.
constexpr int WaitMs = 15000;
constexpr int FailureExitCode = 1;
const QString DeviceName = QStringLiteral("ttyTarvik");
const QString Retrying = QStringLiteral("trying again");

QString difference(const QByteArray &got, const QByteArray &sent)
{
    qsizetype same = 0;
    while (same < got.size() && same < sent.size() && got[same] == sent[same])
        ++same;
    return QStringLiteral("%1 of %2 bytes came, the first %3 right")
        .arg(got.size())
        .arg(sent.size())
        .arg(same);
}

// A serial device and the VM software's server, each this test's own.
struct Sides
{
    QTemporaryDir deviceDirectory;
    std::unique_ptr<PseudoTerminal> device =
        std::make_unique<PseudoTerminal>(DeviceName, deviceDirectory.path());
    PipeServer server;

    bool isValid() { return device->isOpen() && server.isValid() && server.listen(); }
    QStringList arguments() const
    {
        return {"--pipe", server.path(),        "--port", device->aliasPath(),
                "--baud", QString::number(Rate)};
    }
    // A new device behind the same alias, as a replugged adapter is given its name again.
    bool replug()
    {
        device = std::make_unique<PseudoTerminal>(DeviceName, deviceDirectory.path());
        return device->isOpen();
    }
};

// Another client of the server, as a first bridge is; -1 when it could not connect.
int connectOther(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::copy(bytes.begin(), bytes.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// One block each way, each arriving whole and alone.
void exchange(Sides &sides, qsizetype size)
{
    const QByteArray fromDevice = randomBytes(size);
    const QByteArray fromServer = randomBytes(size);
    QCOMPARE(sides.device->write(fromDevice), size);
    const QByteArray atServer = sides.server.receive(size);
    QVERIFY2(atServer == fromDevice, qPrintable(difference(atServer, fromDevice)));
    QVERIFY(sides.server.send(fromServer));
    const QByteArray atDevice = sides.device->read(size);
    QVERIFY2(atDevice == fromServer, qPrintable(difference(atDevice, fromServer)));
}

// What the program said about an outage and its end: that it tries again, and no line twice,
// however many attempts it took.
void verifySaidOnce(const QStringList &said, const QString &side)
{
    QVERIFY2(said.size() == QSet<QString>(said.begin(), said.end()).size(),
             qPrintable(said.join('\n')));
    QVERIFY2(!said.filter(side).filter(Retrying).isEmpty(), qPrintable(said.join('\n')));
}

// The real program, its stderr appended to file as systemd's journal is given it, or as any
// other file; false when the file cannot be told apart.
bool startWritingTo(QProcess *tarvik, QFile &file, bool journal, const QStringList &arguments)
{
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0)
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    if (journal)
        environment.insert(QStringLiteral("JOURNAL_STREAM"),
                           QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
    tarvik->setProcessEnvironment(environment);
    tarvik->setStandardErrorFile(file.fileName(), QIODevice::Append);
    tarvik->start(QStringLiteral(TARVIK_BINARY), arguments);
    return true;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesBytesBothWays();
    void recoversFromOutages_data();
    void recoversFromOutages();
    void signalEndsIt_data();
    void signalEndsIt();
    void instancesSideBySide();
    void namesReachTheSystemAsGiven_data();
    void namesReachTheSystemAsGiven();
    void logReaderGoingEndsNothing();
    void signalWhileBothSend_data();
    void signalWhileBothSend();
    void killedAndStartedAgain_data();
    void killedAndStartedAgain();
    void oneProgramAtATime_data();
    void oneProgramAtATime();
    void logLinesAsTheHostReadsThem_data();
    void logLinesAsTheHostReadsThem();
    void refusalsAsTheHostReadsThem_data();
    void refusalsAsTheHostReadsThem();
    void modemLinesOnAPseudoTerminal_data();
    void modemLinesOnAPseudoTerminal();
    void breakOnSignal_data();
    void breakOnSignal();
    void logFileHoldsTheSameLines_data();
    void logFileHoldsTheSameLines();
    void openLineSaysWhatRuns_data();
    void openLineSaysWhatRuns();
    void devicesFromTheWorkingDirectory_data();
    void devicesFromTheWorkingDirectory();
    void serverServingAnotherIsSaid_data();
    void serverServingAnotherIsSaid();
};

// The far ends write on threads of their own to a program that may end at any time.
void TestHeadless::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void TestHeadless::carriesBytesBothWays()
{
    Sides sides;
    QVERIFY(sides.isValid());
    Headless tarvik(sides.arguments());
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    QVERIFY2(tarvik.awaitLog(QStringLiteral("device %1: open").arg(sides.device->aliasPath())),
             qPrintable(tarvik.logText()));
    QCOMPARE(sides.device->lineSettings().baudRate, Rate);

    const QByteArray fromDevice = randomBytes(StreamBytes);
    const QByteArray fromServer = randomBytes(StreamBytes);
    QByteArray atServer;
    QByteArray atDevice;
    for (qsizetype at = 0; at < StreamBytes; at += ChunkBytes) {
        QCOMPARE(sides.device->write(fromDevice.mid(at, ChunkBytes)), ChunkBytes);
        QVERIFY(sides.server.send(fromServer.mid(at, ChunkBytes)));
        atServer += sides.server.receive(ChunkBytes);
        atDevice += sides.device->read(ChunkBytes);
    }
    QVERIFY2(atServer == fromDevice, qPrintable(difference(atServer, fromDevice)));
    QVERIFY2(atDevice == fromServer, qPrintable(difference(atDevice, fromServer)));
}

void TestHeadless::recoversFromOutages_data()
{
    QTest::addColumn<bool>("serverGoes");

    QTest::newRow("the server stopped and started again") << true;
    QTest::newRow("the device unplugged and plugged in again") << false;
}

// Each outage is said once, however many attempts it takes, and each return once; what the
// device sends while both sides are there arrives whole.
void TestHeadless::recoversFromOutages()
{
    QFETCH(bool, serverGoes);

    Sides sides;
    QVERIFY(sides.isValid());
    Headless tarvik(sides.arguments() + QStringList{"--reconnect"});
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    const QString side = serverGoes ? QStringLiteral("pipe %1: ").arg(sides.server.path())
                                    : QStringLiteral("device %1: ").arg(sides.device->aliasPath());
    const QString back = side + (serverGoes ? QStringLiteral("connected") : QStringLiteral("open"));
    QVERIFY2(tarvik.awaitLog(back), qPrintable(tarvik.logText()));
    exchange(sides, BlockBytes);

    for (int outage = 1; outage <= Outages; ++outage) {
        const qsizetype before = tarvik.log().size();
        if (serverGoes)
            sides.server.stop();
        else
            sides.device->closeMaster();
        QVERIFY2(tarvik.awaitLog(side, before), qPrintable(tarvik.logText()));
        QTest::qWait(OutageMs);

        QElapsedTimer returned;
        returned.start();
        if (serverGoes) {
            QVERIFY(sides.server.listen());
            QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
            QVERIFY2(returned.elapsed() <= ReconnectBoundMs,
                     qPrintable(QStringLiteral("reconnected after %1 ms").arg(returned.elapsed())));
        } else {
            QVERIFY(sides.replug());
        }
        QVERIFY2(tarvik.awaitLog(back, before), qPrintable(tarvik.logText()));
        qInfo("outage %d: back after %lld ms", outage, returned.elapsed());
        exchange(sides, BlockBytes);
        if (!serverGoes)
            QCOMPARE(sides.device->lineSettings().baudRate, Rate);

        verifySaidOnce(tarvik.log().mid(before), side);
    }
}

void TestHeadless::signalEndsIt_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Both sides closed on the way out: the server sees the client go, the device is free again.
void TestHeadless::signalEndsIt()
{
    QFETCH(int, signal);

    Sides sides;
    QVERIFY(sides.isValid());
    Headless tarvik(sides.arguments());
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    exchange(sides, BlockBytes);
    QVERIFY(QFileInfo::exists(UucpLock::pathFor(sides.device->slavePath())));

    QCOMPARE(tarvik.finish(signal), 0);
    QVERIFY(sides.server.waitForClientGone(WaitMs));
    QVERIFY(!QFileInfo::exists(UucpLock::pathFor(sides.device->slavePath())));
    PortSettings settings = {BAUD9600, DATA_8, PAR_NONE, STOP_1, FLOW_OFF, 10};
    SerialPort again(sides.device->aliasPath(), settings);
    QVERIFY2(again.open(QIODevice::ReadWrite), qPrintable(again.failureReason()));
}

// Two instances, each with its own device and pipe; a third on a taken device is refused and
// leaves the first one as it was.
void TestHeadless::instancesSideBySide()
{
    Sides first;
    Sides second;
    QVERIFY(first.isValid());
    QVERIFY(second.isValid());
    Headless one(first.arguments());
    Headless two(second.arguments());
    QVERIFY2(first.server.waitForClient(WaitMs), qPrintable(one.logText()));
    QVERIFY2(second.server.waitForClient(WaitMs), qPrintable(two.logText()));
    exchange(first, BlockBytes);
    exchange(second, BlockBytes);

    Sides third;
    QVERIFY(third.isValid());
    Headless refused({"--pipe", third.server.path(), "--port", first.device->aliasPath()});
    QCOMPARE(refused.finish(), FailureExitCode);
    // The headless program, as the service runs it.
    const QString heldBy = QStringLiteral("held by another program: process %1 (tarvik-cli)");
    QVERIFY2(refused.logText().contains(heldBy.arg(one.pid())), qPrintable(refused.logText()));
    QCOMPARE(third.server.clientCount(), 0);

    exchange(first, BlockBytes);
    exchange(second, BlockBytes);
}

// Every byte beyond ASCII as \0nnn, for the shell to turn back into that byte.
QString escapedBytes(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        text += byte < 0x80 ? QString(QLatin1Char(c))
                            : QStringLiteral("\\0%1").arg(uint(byte), 3, 8, QLatin1Char('0'));
    }
    return text;
}

bool linkAs(const QString &directory, const QByteArray &name, const QString &target)
{
    const QByteArray path = QFile::encodeName(directory) + '/' + name;
    ::unlink(path.constData());
    return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0;
}

void TestHeadless::namesReachTheSystemAsGiven_data()
{
    QTest::addColumn<QByteArray>("deviceLink");
    QTest::addColumn<QByteArray>("pipeLink");
    // The pipe given by its name, found in the temporary directory; else by its path.
    QTest::addColumn<bool>("byName");
    // The name of the trace, made in the device's directory.
    QTest::addColumn<QByteArray>("traceName");

    QTest::newRow("a pipe name with a space")
        << QByteArray("ttyA") << QByteArray("vm 1") << true << QByteArray("trace.txt");
    QTest::newRow("a pipe name beyond ASCII")
        << QByteArray("ttyA") << QByteArray("vm1\xc3\xa9") << true << QByteArray("trace.txt");
    QTest::newRow("a device path that is not UTF-8")
        << QByteArray("tty\xe9") << QByteArray("vm1") << false << QByteArray("trace.txt");
    QTest::newRow("a socket path that is not UTF-8")
        << QByteArray("ttyA") << QByteArray("sock\xff") << false << QByteArray("trace.txt");
    QTest::newRow("a trace path that is not UTF-8")
        << QByteArray("ttyA") << QByteArray("vm1") << true << QByteArray("trace\xff.txt");
}

// Names and paths go to the system as the bytes given: spaces and letters beyond ASCII in a pipe
// name, which Windows takes too, and bytes that are no UTF-8 at all in a path.
void TestHeadless::namesReachTheSystemAsGiven()
{
    QFETCH(QByteArray, deviceLink);
    QFETCH(QByteArray, pipeLink);
    QFETCH(bool, byName);
    QFETCH(QByteArray, traceName);
    Sides sides;
    QVERIFY(sides.isValid());
    QVERIFY(linkAs(sides.deviceDirectory.path(), deviceLink, sides.device->slavePath()));
    QVERIFY(linkAs(sides.server.directory(), pipeLink, sides.server.path()));
    const QByteArray device = QFile::encodeName(sides.deviceDirectory.path()) + '/' + deviceLink;
    const QByteArray pipe =
        byName ? pipeLink : QFile::encodeName(sides.server.directory()) + '/' + pipeLink;
    const QByteArray trace = QFile::encodeName(sides.deviceDirectory.path()) + '/' + traceName;
    Headless tarvik({"--port", escapedBytes(device), "--pipe", escapedBytes(pipe), "--baud",
                     QString::number(Rate), "--trace", escapedBytes(trace)},
                    Launch::WithBytes);
    // QTemporaryDir reads names as UTF-8 and could not remove these.
    const auto removeLinks = qScopeGuard([&] {
        ::unlink(device.constData());
        ::unlink(trace.constData());
        ::unlink((QFile::encodeName(sides.server.directory()) + '/' + pipeLink).constData());
    });
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    QVERIFY2(tarvik.awaitLog(QStringLiteral(": open")), qPrintable(tarvik.logText()));
    exchange(sides, BlockBytes);
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    struct stat written = {};
    QVERIFY(::stat(trace.constData(), &written) == 0 && written.st_size > BlockBytes);
}

// Whether the process runs: not gone, and not ended waiting to be reaped.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return !line.mid(line.lastIndexOf(')') + 1).trimmed().startsWith('Z');
}

// A reader of the log that goes away, as `tarvik ... 2>&1 | grep -m1 connected` leaves it: the
// next line finds no reader, and the bridge goes on and still ends in order. The shell tells the
// program's pid, which is no child of ours.
void TestHeadless::logReaderGoingEndsNothing()
{
    Sides sides;
    QVERIFY(sides.isValid());
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{"-c",
                            "exec 3>&1; (\"$0\" --headless \"$@\" 2>&1 & echo $! >&3) | "
                            "grep -m1 connected >/dev/null",
                            QStringLiteral(TARVIK_BINARY), "--reconnect"} +
                    sides.arguments());
    QVERIFY(shell.waitForReadyRead(WaitMs));
    const qint64 pid = shell.readLine().trimmed().toLongLong();
    const auto ended = qScopeGuard([pid] { ::kill(pid_t(pid), SIGKILL); });
    QVERIFY(sides.server.waitForClient(WaitMs));
    // grep has its line and is gone.
    QVERIFY(shell.waitForFinished(WaitMs));
    sides.server.stop();
    QTest::qWait(OutageMs);
    QVERIFY2(isRunning(pid), "a log line without a reader ended the program");
    QVERIFY(sides.server.listen());
    QVERIFY(sides.server.waitForClient(WaitMs));
    exchange(sides, BlockBytes);
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY(sides.server.waitForClientGone(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(pid), WaitMs);
}

void TestHeadless::signalWhileBothSend_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Ended in the middle of a flood each way, with the device reading at full speed: what waited
// for the device reaches it; only what the device sends meanwhile is dropped, and counted.
void TestHeadless::signalWhileBothSend()
{
    QFETCH(int, signal);
    constexpr qsizetype FloodBytes = 64 * MiB;
    QTemporaryDir devices;
    PtyLine line(DeviceName, devices.path());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    SocketListener listener;
    QVERIFY(listener.isListening());
    const QString socket = listener.directory() + QLatin1Char('/') + SocketListener::PipeName;
    Headless tarvik(
        {"--port", line.slavePath(), "--pipe", socket, "--baud", QString::number(Rate)});
    StreamPump server(listener.takeClient(WaitMs));
    StreamPump device(line.takeMaster());
    QVERIFY2(tarvik.awaitLog(QStringLiteral("connected")), qPrintable(tarvik.logText()));

    const QByteArray toDevice = randomBytes(FloodBytes);
    server.send(toDevice);
    device.send(randomBytes(FloodBytes));
    QTRY_VERIFY_WITH_TIMEOUT(device.receivedCount() > 4 * MiB, WaitMs);
    QCOMPARE(tarvik.finish(signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.peerGone(), WaitMs);
    // Once the port has let go, the line holds nothing more for the device.
    QTest::qWait(OutageMs / 5);
    const QByteArray arrived = device.received();
    qInfo("%lld bytes reached the device, %lld left the server", qint64(arrived.size()),
          server.sentCount());
    QVERIFY2(arrived == toDevice.left(arrived.size()), qPrintable(difference(arrived, toDevice)));
    QVERIFY2(!tarvik.logText().contains(QStringLiteral("had not taken")),
             qPrintable(tarvik.logText()));
}

void TestHeadless::killedAndStartedAgain_data()
{
    QTest::addColumn<Launch>("launch");

    QTest::newRow("as root") << Launch::AsRoot;
    QTest::newRow("as another user") << Launch::AsNobody;
}

// Killed, the program leaves its lock file, and a pseudo-terminal whose far end lives on keeps
// the exclusive mode it set. Neither is a hold: root takes both over, saying so; another user,
// whom the system itself refuses, is told once what to do.
void TestHeadless::killedAndStartedAgain()
{
    QFETCH(Launch, launch);
    if (::geteuid() != 0)
        QSKIP("starting the program as another user needs root");
    QTemporaryDir devices;
    QVERIFY(::chmod(QFile::encodeName(devices.path()).constData(), 0755) == 0);
    PtyLine line(DeviceName, devices.path());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    line.releaseSlave();
    QVERIFY(::chmod(QFile::encodeName(line.slavePath()).constData(), 0666) == 0);
    const QStringList arguments = {"--reconnect", "--port", line.slavePath(), "--pipe", "vm-none"};
    const QString open = QStringLiteral("device %1: open").arg(line.slavePath());
    {
        Headless killed(arguments, launch);
        QVERIFY2(killed.awaitLog(open), qPrintable(killed.logText()));
        QCOMPARE(killed.finish(SIGKILL), -1);
    }
    if (launch == Launch::AsNobody) {
        Headless refused(arguments, launch);
        const QString advice = QStringLiteral("open it once as root");
        QVERIFY2(refused.awaitLog(advice), qPrintable(refused.logText()));
        QTest::qWait(OutageMs);
        const QStringList told = refused.log().filter(advice);
        QCOMPARE(told.filter(QRegularExpression(QStringLiteral("^device "))).size(), 1);
        QVERIFY2(!refused.logText().contains(open), qPrintable(refused.logText()));
        QVERIFY2(refused.logText().contains(QStringLiteral("took over the lock file")),
                 qPrintable(refused.logText()));
        QCOMPARE(refused.finish(SIGTERM), 0);
    }
    Headless asRoot(arguments, Launch::AsRoot);
    QVERIFY2(asRoot.awaitLog(open), qPrintable(asRoot.logText()));
    QVERIFY2(asRoot.logText().contains(QStringLiteral("cleared the exclusive mode")),
             qPrintable(asRoot.logText()));
    QVERIFY2(launch == Launch::AsNobody ||
                 asRoot.logText().contains(QStringLiteral("took over the lock file")),
             qPrintable(asRoot.logText()));
    QCOMPARE(asRoot.finish(SIGTERM), 0);
}

// The processes that have the device open, found as the system lists each one's descriptors.
QList<qint64> holdersOf(const QString &device)
{
    QList<qint64> holders;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &process : processes) {
        bool isPid = false;
        const qint64 pid = process.toLongLong(&isPid);
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(process));
        const QStringList fds = isPid ? descriptors.entryList(QDir::System) : QStringList();
        for (const QString &fd : fds) {
            if (QFile::symLinkTarget(descriptors.filePath(fd)) == device) {
                holders << pid;
                break;
            }
        }
    }
    return holders;
}

QString commandOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

// A terminal program as its user starts it, in a terminal of its own that script(1) gives it.
class Peer
{
public:
    Peer(const QString &command, Launch launch)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        environment.insert(QStringLiteral("HOME"), QDir::tempPath());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList script = {"script",    "--quiet", "--flush",  "--return",
                                    "--command", command,   "/dev/null"};
        if (launch == Launch::AsNobody)
            process.start(QStringLiteral("setpriv"),
                          QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} +
                              script);
        else
            process.start(script.first(), script.mid(1));
    }
    // The program itself, under script, may hold the device after script has gone. Ended as a
    // user ends it, so that it removes its lock file.
    ~Peer()
    {
        for (qint64 pid : holders)
            ::kill(pid_t(pid), SIGTERM);
        QElapsedTimer waited;
        waited.start();
        while (!waited.hasExpired(WaitMs / 5) && holdersLive())
            QTest::qWait(50);
        for (qint64 pid : holders)
            ::kill(pid_t(pid), SIGKILL);
        process.kill();
        process.waitForFinished();
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Whether a process of the given name took the device within the time.
    bool awaitHold(const QString &device, const QString &name)
    {
        QElapsedTimer waited;
        waited.start();
        while (!waited.hasExpired(WaitMs)) {
            for (qint64 pid : holdersOf(device)) {
                if (commandOf(pid) == name) {
                    holders << pid;
                    return true;
                }
            }
            QTest::qWait(50);
        }
        return false;
    }
    qint64 holder() const { return holders.value(0); }
    bool holdersLive() const
    {
        return std::any_of(holders.begin(), holders.end(),
                           [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; });
    }
    QString output()
    {
        process.waitForReadyRead(100);
        return QString::fromLocal8Bit(process.readAll());
    }

private:
    QProcess process;
    QList<qint64> holders;
};

void TestHeadless::oneProgramAtATime_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("peerFirst");
    QTest::addColumn<Launch>("launch");

    const QList<QPair<QString, QString>> peers = {{"picocom --quiet --baud 9600 %1", "picocom"},
                                                  {"tio %1", "tio"},
                                                  {"minicom -D %1", "minicom"}};
    for (const auto &[command, name] : peers) {
        for (const bool peerFirst : {true, false}) {
            for (const Launch launch : {Launch::AsRoot, Launch::AsNobody}) {
                const QString row = QStringLiteral("%1 %2, as %3")
                                        .arg(peerFirst ? "after" : "before", name,
                                             launch == Launch::AsRoot ? "root" : "nobody");
                QTest::newRow(qPrintable(row)) << command << name << peerFirst << launch;
            }
        }
    }
}

// picocom and tio lock the device with flock(), minicom with a lock file; root passes the
// exclusive mode that a terminal program sets. Whichever comes second is refused, either way
// round, and Tarvik names the program that holds it.
void TestHeadless::oneProgramAtATime()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(bool, peerFirst);
    QFETCH(Launch, launch);
    if (::geteuid() != 0)
        QSKIP("starting the programs as another user needs root");
    if (QStandardPaths::findExecutable(name).isEmpty())
        QSKIP(qPrintable(name + " is not installed"));
    QTemporaryDir devices;
    QVERIFY(::chmod(QFile::encodeName(devices.path()).constData(), 0755) == 0);
    PtyLine line(DeviceName, devices.path());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    line.releaseSlave();
    QVERIFY(::chmod(QFile::encodeName(line.slavePath()).constData(), 0666) == 0);
    const QString device = line.slavePath();
    const QStringList arguments = {"--port", device, "--pipe", "vm-none"};
    // The terminal's number is handed on from row to row: a lock file that an earlier row's
    // program left after its end is not this row's to judge, and minicom, unlike Tarvik, takes
    // over no lock file of another user's.
    QFile::remove(UucpLock::pathFor(device));

    if (peerFirst) {
        Peer peer(command.arg(device), launch);
        QVERIFY2(peer.awaitHold(device, name), qPrintable(peer.output()));
        Headless tarvik(arguments, launch);
        QCOMPARE(tarvik.finish(), FailureExitCode);
        const QString heldBy = QStringLiteral("held by another program: process %1 (%2)");
        QVERIFY2(tarvik.logText().contains(heldBy.arg(peer.holder()).arg(name)),
                 qPrintable(tarvik.logText()));
        return;
    }
    Headless tarvik(QStringList{"--reconnect"} + arguments, launch);
    QVERIFY2(tarvik.awaitLog(QStringLiteral("device %1: open").arg(device)),
             qPrintable(tarvik.logText()));
    Peer peer(command.arg(device), launch);
    QVERIFY(!peer.awaitHold(device, name));
    QCOMPARE(holdersOf(device), QList<qint64>{tarvik.pid()});
    QVERIFY(tarvik.isRunning());
}

void TestHeadless::logLinesAsTheHostReadsThem_data()
{
    QTest::addColumn<bool>("journal");

    QTest::newRow("on a terminal: the local time first") << false;
    QTest::newRow("under systemd: the priority first") << true;
}

// One line per event: a start line with the settings in force, a refused setting as a warning,
// a pipe that is not there as one failure however often it is asked, the device and the pipe
// as they come, and a stop line with its reason and status. Under systemd each line starts with
// its priority, so that `journalctl -p warning` shows exactly the failures and warnings.
void TestHeadless::logLinesAsTheHostReadsThem()
{
    QFETCH(bool, journal);
    Sides sides;
    QVERIFY(sides.device->isOpen());
    QTemporaryDir logDirectory;
    const QString logPath = logDirectory.filePath(QStringLiteral("stderr"));
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    QProcess tarvik;
    QVERIFY(startWritingTo(&tarvik, logFile, journal,
                           {"--headless", "--reconnect", "--port", sides.device->aliasPath(),
                            "--pipe", sides.server.path(), "--baud", "115200", "--stop", "1.5"}));
    QTest::qWait(2500);
    QVERIFY(sides.server.listen());
    QVERIFY(sides.server.waitForClient(WaitMs));
    QTest::qWait(500);
    tarvik.terminate();
    QVERIFY(tarvik.waitForFinished(WaitMs));
    QCOMPARE(tarvik.exitCode(), 0);

    QFile written(logPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList said = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
    const QString timed = QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    const auto expect = [&](const QString &priority, const QString &text) {
        const QString start = journal ? QRegularExpression::escape(priority) : timed;
        const QRegularExpression line(start + text);
        return said.filter(line).size();
    };
    const QString text = said.join('\n');
    QVERIFY2(expect("<6>", QStringLiteral("tarvik \\S+: device .*ttyTarvik at 115200 8N1, flow "
                                          "none; pipe .*com_1$")) == 1,
             qPrintable(text));
    QVERIFY2(expect("<4>", QStringLiteral(".*1.5 stop bits need 5 data bits")) == 1,
             qPrintable(text));
    QVERIFY2(expect("<4>", QStringLiteral("pipe .*com_1: cannot connect: .*trying again")) == 1,
             qPrintable(text));
    QVERIFY2(expect("<6>", QStringLiteral("device .*ttyTarvik: open$")) == 1, qPrintable(text));
    QVERIFY2(expect("<6>", QStringLiteral("pipe .*com_1: connected$")) == 1, qPrintable(text));
    QVERIFY2(expect("<6>", QStringLiteral("stopped: SIGTERM; exit status 0$")) == 1,
             qPrintable(text));
    // Each line in the host's way, and none twice.
    const QRegularExpression start(journal ? QStringLiteral("^<[346]>[^<]") : timed);
    QCOMPARE(said.filter(start).size(), said.size());
    QCOMPARE(QSet<QString>(said.begin(), said.end()).size(), said.size());
}

void TestHeadless::refusalsAsTheHostReadsThem_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("said");

    const QStringList badValue{"--headless", "--port", "/dev/null", "--baud", "0"};
    const QStringList unknown{"--headless", "--port", "/dev/null", "--set-it-in-vm1.conf"};
    QTest::newRow("a bad value on a terminal") << badValue << false << "tarvik: --baud: 0 is";
    QTest::newRow("a bad value under systemd") << badValue << true << "<3>tarvik: --baud: 0 is";
    QTest::newRow("an unknown argument under systemd")
        << unknown << true << "<3>tarvik: unknown argument: --set-it-in-vm1.conf";
}

// Why a service did not start is a failure like any other: under systemd its one line has the
// priority that `journalctl -p warning` picks out, and elsewhere it reads as before.
void TestHeadless::refusalsAsTheHostReadsThem()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, journal);
    QFETCH(QString, said);
    QTemporaryDir logDirectory;
    const QString logPath = logDirectory.filePath(QStringLiteral("stderr"));
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    QProcess tarvik;
    QVERIFY(startWritingTo(&tarvik, logFile, journal, arguments));
    QVERIFY(tarvik.waitForFinished(WaitMs));
    QCOMPARE(tarvik.exitCode(), 2);
    QFile written(logPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QVERIFY2(text.startsWith(said) && text.count('\n') == 1, qPrintable(text));
}

void TestHeadless::modemLinesOnAPseudoTerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the one warning names; empty where none may come.
    QTest::addColumn<QString>("refused");

    QTest::newRow("none asked for") << QStringList{} << QString();
    QTest::newRow("DTR off") << QStringList{"--dtr", "off"} << "DTR off";
    QTest::newRow("RTS on") << QStringList{"--rts", "on"} << "RTS on";
    QTest::newRow("DTR off and RTS off")
        << QStringList{"--dtr", "off", "--rts", "off"} << "DTR off and RTS off";
}

// A pseudo-terminal has no modem lines: the program says so in one warning and bridges as ever.
void TestHeadless::modemLinesOnAPseudoTerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refused);
    Sides sides;
    QVERIFY(sides.isValid());
    Headless tarvik(sides.arguments() + arguments);
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    QVERIFY2(tarvik.awaitLog(QStringLiteral("device %1: open").arg(sides.device->aliasPath())),
             qPrintable(tarvik.logText()));
    exchange(sides, BlockBytes);
    QCOMPARE(tarvik.finish(SIGTERM), 0);

    const QStringList said = tarvik.log().filter(QStringLiteral("modem lines"));
    if (refused.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(tarvik.logText()));
        return;
    }
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("refused %1 (").arg(refused)),
             qPrintable(said.first()));
    QVERIFY2(said.first().endsWith(QStringLiteral("the port opens without them")),
             qPrintable(said.first()));
}

void TestHeadless::breakOnSignal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("breakMs");
    // Whether the device is there to take the break.
    QTest::addColumn<bool>("deviceOpen");

    QTest::newRow("the usual 250 ms") << QStringList{} << 250 << true;
    QTest::newRow("--break-ms 4000, the pipe's bytes held meanwhile")
        << QStringList{"--break-ms", "4000"} << 4000 << true;
    QTest::newRow("no device open") << QStringList{"--reconnect"} << 250 << false;
}

// SIGUSR2 sends a break and says so; what the pipe sends meanwhile waits for its end, and the
// bridge carries on. A pseudo-terminal takes the break without a trace of it: the QEMU lane shows
// it on a UART.
void TestHeadless::breakOnSignal()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, breakMs);
    QFETCH(bool, deviceOpen);
    // Far below the longer break, so that no busy machine lets it pass while the test looks.
    constexpr int LookMs = 500;
    Sides sides;
    QVERIFY(sides.isValid());
    const QString device = sides.device->aliasPath();
    if (!deviceOpen)
        sides.device->closeMaster();
    Headless tarvik(sides.arguments() + arguments);
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    const QString side = QStringLiteral("device %1: ").arg(device);
    QVERIFY2(tarvik.awaitLog(side + (deviceOpen ? "open" : "cannot open")),
             qPrintable(tarvik.logText()));

    const qsizetype before = tarvik.log().size();
    QVERIFY(::kill(pid_t(tarvik.pid()), SIGUSR2) == 0);
    if (!deviceOpen) {
        QVERIFY2(tarvik.awaitLog(side + "no break sent: the device is not open", before),
                 qPrintable(tarvik.logText()));
        QVERIFY(tarvik.isRunning());
        return;
    }
    QVERIFY2(tarvik.awaitLog(side + QStringLiteral("break of %1 ms sent").arg(breakMs), before),
             qPrintable(tarvik.logText()));
    const QByteArray held = randomBytes(BlockBytes);
    QVERIFY(sides.server.send(held));
    if (breakMs > LookMs)
        QVERIFY(sides.device->read(1, LookMs).isEmpty());
    const QByteArray atDevice = sides.device->read(BlockBytes);
    QVERIFY2(atDevice == held, qPrintable(difference(atDevice, held)));
    exchange(sides, BlockBytes);
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    QCOMPARE(tarvik.log().filter(QStringLiteral("break")).size(), 1);
}

void TestHeadless::logFileHoldsTheSameLines_data()
{
    QTest::addColumn<bool>("journal");

    QTest::newRow("on a terminal") << false;
    QTest::newRow("under systemd, which keeps the time itself") << true;
}

// --log appends each line to the file as well, after what it held, with the local time first
// whatever standard error shows; a line's text is the same in both.
void TestHeadless::logFileHoldsTheSameLines()
{
    QFETCH(bool, journal);
    Sides sides;
    QVERIFY(sides.isValid());
    QTemporaryDir logDirectory;
    const QString filePath = logDirectory.filePath(QStringLiteral("vm 1.log"));
    const QString stderrPath = logDirectory.filePath(QStringLiteral("stderr"));
    QFile earlier(filePath);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("a line of an earlier run\n");
    earlier.close();
    QFile stderrFile(stderrPath);
    QVERIFY(stderrFile.open(QIODevice::WriteOnly));
    QProcess tarvik;
    QVERIFY(startWritingTo(&tarvik, stderrFile, journal,
                           QStringList{"--headless", "--log", filePath, "--stop", "1.5"} +
                               sides.arguments()));
    QVERIFY(sides.server.waitForClient(WaitMs));
    const qint64 pid = tarvik.processId();
    tarvik.terminate();
    QVERIFY(tarvik.waitForFinished(WaitMs));
    QCOMPARE(tarvik.exitCode(), 0);

    const auto linesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    QStringList inFile = linesOf(filePath);
    QStringList onStderr = linesOf(stderrPath);
    QVERIFY(!inFile.isEmpty());
    QCOMPARE(inFile.takeFirst(), QStringLiteral("a line of an earlier run"));
    const QString time = QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    // Whose line it is, in a file that several bridges may share.
    const QRegularExpression timed(time +
                                   QStringLiteral("tarvik\\[%1\\]: ").arg(pid));
    QCOMPARE(inFile.filter(timed).size(), inFile.size());
    const QRegularExpression start(journal ? QStringLiteral("^<[346]>") : time);
    for (QString &line : inFile)
        line.remove(timed);
    for (QString &line : onStderr)
        line.remove(start);
    QCOMPARE(inFile, onStderr);
    QVERIFY2(inFile.size() >= 5, qPrintable(inFile.join('\n')));
    QVERIFY2(inFile.last().startsWith(QLatin1String("stopped: SIGTERM")),
             qPrintable(inFile.join('\n')));
    QVERIFY2(!inFile.filter(QStringLiteral("1.5 stop bits need 5 data bits")).isEmpty(),
             qPrintable(inFile.join('\n')));
}

void TestHeadless::openLineSaysWhatRuns_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("flow");
    // As the start line says them: what was chosen.
    QTest::addColumn<QString>("chosenLine");
    QTest::addColumn<QString>("chosenFlow");

    const struct
    {
        const char *baud;
        const char *flow;
        const char *line;
        const char *flowSaid;
    } rows[] = {{"115200o71", "none", "7O1", "none"},
                {"9600e82", "hard", "8E2", "hardware"},
                {"19200m71", "none", "7M1", "none"},
                {"57600n81", "none", "8N1", "none"}};
    for (const auto &row : rows)
        QTest::addRow("%s, flow %s", row.baud, row.flowSaid)
            << row.baud << row.flow << row.line << row.flowSaid;
}

// "8N1", as the terminal runs it.
QString lineOf(const PseudoTerminal::LineSettings &line)
{
    const char parity = !line.parity       ? 'N'
                        : line.stickParity ? (line.oddParity ? 'M' : 'S')
                                           : (line.oddParity ? 'O' : 'E');
    return QStringLiteral("%1%2%3")
        .arg(line.dataBits)
        .arg(QLatin1Char(parity))
        .arg(line.twoStopBits ? 2 : 1);
}

QString flowOf(const PseudoTerminal::LineSettings &line)
{
    return line.hardwareFlow   ? QStringLiteral("hardware")
           : line.softwareFlow ? QStringLiteral("software")
                               : QStringLiteral("none");
}

// Some kernels' pseudo-terminals drop the data bits and the parity, as a USB adapter's driver
// may drop a setting: the start line says what was chosen, the device's open line what runs where
// that is another, and each setting that runs other than chosen is said once.
void TestHeadless::openLineSaysWhatRuns()
{
    QFETCH(QString, baud);
    QFETCH(QString, flow);
    QFETCH(QString, chosenLine);
    QFETCH(QString, chosenFlow);
    Sides sides;
    QVERIFY(sides.isValid());
    Headless tarvik({"--pipe", sides.server.path(), "--port", sides.device->aliasPath(), "--baud",
                     baud, "--flow", flow});
    const QString open = QStringLiteral("device %1: open").arg(sides.device->aliasPath());
    QVERIFY2(tarvik.awaitLog(open), qPrintable(tarvik.logText()));
    const PseudoTerminal::LineSettings line = sides.device->lineSettings();
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    exchange(sides, BlockBytes);
    QCOMPARE(tarvik.finish(SIGTERM), 0);

    const QString rate = baud.left(baud.size() - chosenLine.size());
    const QString runs = lineOf(line);
    const QStringList log = tarvik.log();
    const QString start = QStringLiteral(" at %1 %2, flow %3; ").arg(rate, chosenLine, chosenFlow);
    QVERIFY2(!log.filter(start).isEmpty(), qPrintable(tarvik.logText()));
    qsizetype differing = flowOf(line) == chosenFlow ? 0 : 1;
    for (qsizetype at = 0; at < runs.size(); ++at)
        differing += runs.at(at) == chosenLine.at(at) ? 0 : 1;
    const QString running =
        differing == 0 ? open
                       : QStringLiteral("%1 at %2 %3, flow %4").arg(open, rate, runs, flowOf(line));
    QVERIFY2(log.contains(running), qPrintable(tarvik.logText()));
    QVERIFY2(log.filter(QStringLiteral("the device runs with")).size() == differing,
             qPrintable(tarvik.logText()));
    if (PseudoTerminal::keepsDataBitsAndParity())
        QCOMPARE(runs, chosenLine);
}

void TestHeadless::devicesFromTheWorkingDirectory_data()
{
    QTest::addColumn<QString>("device");
    // Where in the working directory the link to the terminal is made.
    QTest::addColumn<QString>("link");
    // What the device's line says; empty where it opens.
    QTest::addColumn<QString>("refusal");

    QTest::newRow("./dev0") << "./dev0"
                            << "dev0" << QString();
    QTest::newRow("t/dev0, a path under it") << "t/dev0"
                                             << "t/dev0" << QString();
    QTest::newRow("dev0, a bare name that /dev does not hold") << "dev0"
                                                               << "dev0" << QString();
    QTest::newRow("null, a bare name that /dev holds: /dev/null")
        << "null"
        << "null"
        << "cannot open: not a serial device";
}

// tio, picocom and socat take a relative device path from the working directory, and so does
// Tarvik, which locks and opens the one device that the name leads to.
void TestHeadless::devicesFromTheWorkingDirectory()
{
    QFETCH(QString, device);
    QFETCH(QString, link);
    QFETCH(QString, refusal);
    Sides sides;
    QVERIFY(sides.isValid());
    QTemporaryDir here;
    QVERIFY(here.isValid());
    QVERIFY(QDir(here.path()).mkpath(QFileInfo(here.filePath(link)).path()));
    QVERIFY(QFile::link(sides.device->slavePath(), here.filePath(link)));
    std::unique_ptr<Headless> tarvik;
    {
        const WorkingDirectoryAt workingDirectory(here.path());
        QVERIFY(workingDirectory.isValid());
        tarvik = std::make_unique<Headless>(QStringList{"--pipe", sides.server.path(), device});
    }
    const QString said = QStringLiteral("device %1: ").arg(device);
    if (!refusal.isEmpty()) {
        QVERIFY2(tarvik->awaitLog(said + refusal), qPrintable(tarvik->logText()));
        QCOMPARE(tarvik->finish(), FailureExitCode);
        return;
    }
    QVERIFY2(tarvik->awaitLog(said + QStringLiteral("open")), qPrintable(tarvik->logText()));
    QVERIFY2(sides.server.waitForClient(WaitMs), qPrintable(tarvik->logText()));
    exchange(sides, BlockBytes);
    QCOMPARE(tarvik->finish(SIGTERM), 0);
}

void TestHeadless::serverServingAnotherIsSaid_data()
{
    QTest::addColumn<bool>("qemu");
    // What is typed: a paused guest's UART takes a single byte, and a write is read as a whole
    // or not at all.
    QTest::addColumn<QByteArray>("typed");
    QTest::newRow("a server of one client at a time") << false << QByteArray("typed");
    QTest::newRow("QEMU's socket serial port, its guest paused") << true << QByteArray("t");
}

// A server that serves one client at a time, as QEMU's socket does, queues a second: that bridge
// is connected, and what is typed there waits unread until the first client leaves. That is
// said once, with the same words the window shows, and so is the server reading again.
void TestHeadless::serverServingAnotherIsSaid()
{
    QFETCH(bool, qemu);
    QFETCH(QByteArray, typed);
    const QString emulator = QStringLiteral("qemu-system-x86_64");
    if (qemu && QStandardPaths::findExecutable(emulator).isEmpty())
        QSKIP(qPrintable(emulator + " is not installed"));
    Sides sides;
    QVERIFY(sides.isValid());
    const QString path = sides.server.path();
    QProcess vm;
    const auto endVm = qScopeGuard([&vm] {
        vm.kill();
        vm.waitForFinished();
    });
    if (qemu) {
        sides.server.stop();
        vm.start(emulator, {"-nodefaults", "-display", "none", "-monitor", "none", "-S", "-serial",
                            QStringLiteral("unix:%1,server=on,wait=off").arg(path)});
        QVERIFY(vm.waitForStarted(WaitMs));
    }
    // The socket file comes a moment before QEMU listens on it.
    int other = connectOther(path);
    QElapsedTimer clock;
    clock.start();
    while (other < 0 && qemu && vm.state() == QProcess::Running && !clock.hasExpired(WaitMs)) {
        QTest::qWait(50);
        other = connectOther(path);
    }
    const QByteArray said = other >= 0 ? QByteArray() : vm.readAllStandardError();
    QVERIFY2(other >= 0, said.constData());
    auto endOther = qScopeGuard([other] { ::close(other); });
    if (!qemu)
        QVERIFY(sides.server.waitForClient(WaitMs));
    Headless tarvik(sides.arguments());
    const QString pipe = QStringLiteral("pipe %1: ").arg(path);
    QVERIFY2(tarvik.awaitLog(pipe + "connected"), qPrintable(tarvik.logText()));
    QVERIFY2(tarvik.awaitLog(QStringLiteral("device %1: open").arg(sides.device->aliasPath())),
             qPrintable(tarvik.logText()));

    QCOMPARE(sides.device->write(typed), typed.size());
    QVERIFY2(tarvik.awaitLog(pipe + "connected, but the server has read nothing for 3 s: it may "
                                    "be serving another client"),
             qPrintable(tarvik.logText()));
    endOther.dismiss();
    ::close(other);
    if (!qemu) {
        sides.server.closeClient();
        QVERIFY(sides.server.waitForClient(WaitMs));
        QCOMPARE(sides.server.receive(typed.size()), typed);
    }
    QVERIFY2(tarvik.awaitLog(pipe + "the server reads again"), qPrintable(tarvik.logText()));
    if (!qemu)
        exchange(sides, BlockBytes);
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    QCOMPARE(tarvik.log().filter(QStringLiteral("read nothing")).size(), 1);
    QCOMPARE(tarvik.log().filter(QStringLiteral("reads again")).size(), 1);
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
