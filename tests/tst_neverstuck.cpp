#include "blockexchange.h"
#include "byteruns.h"
#include "pipeserver.h"
#include "pseudoterminal.h"
#include "tracereader.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 15000;
// Far beyond the few seconds the program may take to end with its outputs stuck, far below the
// for ever that a stuck one takes.
constexpr int StopMs = 10000;
constexpr int StatusUsage = 2;
constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;
// More lines than any pipe holds: the counts' line is about 150 bytes, a pipe 64 KiB. Signals
// that come faster than they are taken count as one.
constexpr int CountRequests = 1500;
constexpr int RequestGapUs = 1000;
// A trace that holds what it may keeps a few MiB; one that keeps each chunk's buffer, hundreds.
constexpr qint64 TraceGrowthLimitKiB = 32 * 1024;
constexpr int SingleBytes = 20000;

// Where the program's standard descriptors lead.
enum class Streams {
    // Standard error into a pipe that nobody reads, as `tarvik ... 2>&1 | less` left alone.
    UnreadError,
    // Standard input, output and error closed, as some launchers start daemons.
    AllClosed,
    ErrorClosed,
};

// What is done to the running program before bytes are sent through it once more.
enum class Stress {
    None,
    // SIGUSR1 again and again, each answered by a line of the log.
    CountsAsked,
    // A MiB from the device, each byte of it traced.
    Flood,
    // The device's bytes one at a time, each a chunk of its own for the trace.
    SingleBytes,
    // SIGUSR1 as soon as the program has opened its first file, before it has a window or a
    // bridge.
    EarlySignal,
};

// A device, the VM software's server, a log file to read what the program said, and the real
// program between them, its descriptors set up as the case wants.
struct Bench
{
    QTemporaryDir directory;
    PseudoTerminal device{QStringLiteral("ttyStuck"), directory.path()};
    PipeServer server;
    QString logPath = directory.filePath(QStringLiteral("tarvik.log"));
    QProcess tarvik;
    int unreadPipe[2] = {-1, -1};

    Bench() { tarvik.setProcessChannelMode(QProcess::ForwardedChannels); }
    ~Bench()
    {
        if (tarvik.state() != QProcess::NotRunning) {
            tarvik.kill();
            tarvik.waitForFinished();
        }
        for (int fd : unreadPipe)
            if (fd >= 0)
                ::close(fd);
    }
    bool isValid() { return directory.isValid() && device.isOpen() && server.listen(); }
    QString path(const char *name) const { return directory.filePath(QLatin1String(name)); }

    // Without a log file where said is empty: a log file opened first would take the place of a
    // closed descriptor.
    void start(Streams streams, const QStringList &options, bool logged)
    {
        if (streams == Streams::UnreadError && ::pipe2(unreadPipe, O_CLOEXEC) != 0)
            return;
        const int unread = unreadPipe[1];
        tarvik.setChildProcessModifier([streams, unread] {
            if (streams == Streams::UnreadError) {
                ::dup2(unread, STDERR_FILENO);
                return;
            }
            if (streams == Streams::AllClosed) {
                ::close(STDIN_FILENO);
                ::close(STDOUT_FILENO);
            }
            ::close(STDERR_FILENO);
        });
        const QStringList log = logged ? QStringList{"--log", logPath} : QStringList();
        tarvik.start(
            QStringLiteral(TARVIK_BINARY),
            QStringList{"--headless", "--pipe", server.path(), "--port", device.aliasPath()} + log +
                options);
    }
    QString log() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool awaitLog(const QString &part) const
    {
        QDeadlineTimer deadline(WaitMs);
        while (!log().contains(part) && !deadline.hasExpired())
            QTest::qWait(20);
        return log().contains(part);
    }
    bool exchange(const QByteArray &fromDevice, const QByteArray &fromServer)
    {
        return exchangeBlocks(device, server, fromDevice, fromServer, WaitMs);
    }
    void signal(int number) const { ::kill(pid_t(tarvik.processId()), number); }
    // Resident memory in KiB, as the kernel counts it.
    qint64 residentKiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(tarvik.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
        return -1;
    }
    // -1 when it did not end, by itself and in time, once asked with SIGTERM.
    int stop()
    {
        signal(SIGTERM);
        if (!tarvik.waitForFinished(StopMs) || tarvik.exitStatus() != QProcess::NormalExit)
            return -1;
        return tarvik.exitCode();
    }
};

// Sent as soon as the log file is there, the first file the program opens.
bool signalWhenLogOpens(Bench &bench)
{
    const QByteArray log = QFile::encodeName(bench.logPath);
    QDeadlineTimer deadline(WaitMs);
    struct stat info = {};
    while (::stat(log.constData(), &info) != 0) {
        if (deadline.hasExpired())
            return false;
        ::usleep(50);
    }
    bench.signal(SIGUSR1);
    return true;
}

// A FIFO whose reader opened it and never reads, as a `less` left alone.
struct StalledFifo
{
    QByteArray path;
    int reader = -1;
    explicit StalledFifo(const QString &where)
        : path(QFile::encodeName(where))
    {
        if (::mkfifo(path.constData(), 0600) == 0)
            reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StalledFifo()
    {
        if (reader >= 0)
            ::close(reader);
    }
};

} // namespace

Q_DECLARE_METATYPE(Streams)
Q_DECLARE_METATYPE(Stress)

class TestNeverStuck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bridgesAndEnds_data();
    void bridgesAndEnds();
    void refusedBeforeAnything_data();
    void refusedBeforeAnything();
};

void TestNeverStuck::initTestCase()
{
    // A program that stops reading its pipe must not take the test down with it.
    ::signal(SIGPIPE, SIG_IGN);
}

// Whatever its log and its trace do, the program goes on bridging, and SIGTERM ends it within a
// few seconds with status 0, having said so where it can.
void TestNeverStuck::bridgesAndEnds_data()
{
    QTest::addColumn<Streams>("streams");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Stress>("stress");
    QTest::addColumn<QString>("said");

    QTest::newRow("stderr unread, counts asked for")
        << Streams::UnreadError << QStringList() << Stress::CountsAsked
        << QStringLiteral("stopped: SIGTERM; exit status 0");
    QTest::newRow("stderr unread, traced to it")
        << Streams::UnreadError << QStringList{"--trace", "-"} << Stress::Flood
        << QStringLiteral("trace -: cut short");
    QTest::newRow("trace to a FIFO that is never read")
        << Streams::UnreadError << QStringList{"--trace", "stalled.fifo"} << Stress::Flood
        << QStringLiteral("stalled.fifo: cut short");
    QTest::newRow("trace on a full disk")
        << Streams::UnreadError << QStringList{"--trace", "/dev/full"} << Stress::Flood
        << QStringLiteral("bytes that crossed are not in it: No space left on device");
    QTest::newRow("stderr unread, single bytes traced to it")
        << Streams::UnreadError << QStringList{"--trace", "-"} << Stress::SingleBytes
        << QStringLiteral("stopped: SIGTERM; exit status 0");
    QTest::newRow("standard descriptors closed")
        << Streams::AllClosed << QStringList() << Stress::CountsAsked << QString();
    QTest::newRow("stderr closed, logged to a file")
        << Streams::ErrorClosed << QStringList() << Stress::CountsAsked
        << QStringLiteral("stopped: SIGTERM; exit status 0");
    QTest::newRow("stderr closed, traced to a file")
        << Streams::ErrorClosed << QStringList{"--trace", "trace.txt"} << Stress::Flood
        << QString();
    QTest::newRow("a request before the bridge runs")
        << Streams::UnreadError << QStringList() << Stress::EarlySignal
        << QStringLiteral("counted: ");
}

void TestNeverStuck::bridgesAndEnds()
{
    QFETCH(Streams, streams);
    QFETCH(QStringList, options);
    QFETCH(Stress, stress);
    QFETCH(QString, said);
    Bench bench;
    QVERIFY(bench.isValid());
    const StalledFifo fifo(bench.path("stalled.fifo"));
    QVERIFY(fifo.reader >= 0);
    for (QString &option : options)
        if (option.endsWith(QLatin1String(".fifo")) || option.endsWith(QLatin1String(".txt")))
            option = bench.path(qPrintable(option));
    bench.start(streams, options, !said.isEmpty());
    if (stress == Stress::EarlySignal)
        QVERIFY(signalWhenLogOpens(bench));
    QVERIFY(bench.server.waitForClient(WaitMs));
    QVERIFY(bench.exchange("before", "before"));

    const qint64 settledKiB = bench.residentKiB();
    switch (stress) {
    case Stress::CountsAsked:
        for (int i = 0; i < CountRequests; ++i) {
            bench.signal(SIGUSR1);
            ::usleep(RequestGapUs);
        }
        break;
    case Stress::Flood:
        QVERIFY(bench.exchange(randomBytes(MiB), randomBytes(MiB)));
        break;
    case Stress::SingleBytes:
        for (int i = 0; i < SingleBytes; ++i) {
            QCOMPARE(bench.device.write(QByteArray(1, char(i))), 1);
            QCOMPARE(bench.server.receive(1, WaitMs), QByteArray(1, char(i)));
        }
        break;
    default:
        break;
    }
    QVERIFY(bench.exchange("after", "after"));
    const qint64 grownKiB = bench.residentKiB() - settledKiB;
    QVERIFY2(grownKiB < TraceGrowthLimitKiB, qPrintable(QString::number(grownKiB)));

    QCOMPARE(bench.stop(), 0);
    // The trace alone: no log line went into it.
    if (options.contains(bench.path("trace.txt"))) {
        QFile trace(bench.path("trace.txt"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QCOMPARE(TraceReader::read(trace.readAll()).unreadable, QStringList());
    }
    if (said.isEmpty())
        return;
    const QString log = bench.log();
    QVERIFY2(log.contains(said), qPrintable(log));
    // Each line once: a log whose stderr was closed is not written twice into the file.
    QCOMPARE(log.count(QStringLiteral(": connected")), 1);
    // A file that fails is said once, however long it goes on failing.
    QVERIFY2(log.count(QStringLiteral("cannot write it")) <= 1, qPrintable(log));
    // The early request answered, besides the counts said at the stop.
    if (stress == Stress::EarlySignal)
        QVERIFY2(log.count(QStringLiteral("counted: ")) >= 2, qPrintable(log));
}

// A log or a trace that nothing will ever read is refused at once, before the device or the pipe
// is touched, rather than waited for.
void TestNeverStuck::refusedBeforeAnything_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("said");
    QTest::newRow("--trace") << QStringLiteral("--trace")
                             << QStringLiteral("tarvik: cannot write the trace to ");
    QTest::newRow("--log") << QStringLiteral("--log") << QStringLiteral("tarvik: --log ");
}

void TestNeverStuck::refusedBeforeAnything()
{
    QFETCH(QString, option);
    QFETCH(QString, said);
    Bench bench;
    QVERIFY(bench.isValid());
    const QString fifo = bench.path("unread.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess tarvik;
    tarvik.start(QStringLiteral(TARVIK_BINARY), {"--headless", "--pipe", bench.server.path(),
                                                 "--port", bench.device.aliasPath(), option, fifo});
    if (!tarvik.waitForFinished(StopMs)) {
        tarvik.kill();
        tarvik.waitForFinished();
        QFAIL("it waited for a reader of the FIFO");
    }
    QCOMPARE(tarvik.exitCode(), StatusUsage);
    const QString text = QString::fromUtf8(tarvik.readAllStandardError());
    QVERIFY2(text.startsWith(said) && text.contains(QLatin1String("FIFO that no program reads")),
             qPrintable(text));
    QVERIFY(!bench.server.waitForClient(300));
}

QTEST_GUILESS_MAIN(TestNeverStuck)
#include "tst_neverstuck.moc"
