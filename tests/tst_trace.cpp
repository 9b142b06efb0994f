#include "blockexchange.h"
#include "byteruns.h"
#include "headlessprogram.h"
#include "pipeserver.h"
#include "pseudoterminal.h"
#include "tracereader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr qsizetype MiB = 1024 * 1024;
constexpr int StatusUsage = 2;
constexpr int WaitMs = 15000;
// How long a trace that has written all it held stays silent.
constexpr int QuietMs = 300;
// A reader that keeps reading, far slower than the line: a pipe's worth each pause.
constexpr int SlowReadPauseUs = 1000;

// A device, the VM software's server, and a place for the trace.
struct Bench
{
    QTemporaryDir directory;
    PseudoTerminal device{QStringLiteral("ttyTraced"), directory.path()};
    PipeServer server;
    QString tracePath = directory.filePath(QStringLiteral("trace.txt"));

    bool isValid() { return directory.isValid() && device.isOpen() && server.listen(); }
    QStringList arguments(const QStringList &more) const
    {
        return QStringList{"--pipe", server.path(), "--port", device.aliasPath()} + more;
    }
    bool exchange(const QByteArray &fromDevice, const QByteArray &fromServer)
    {
        return exchangeBlocks(device, server, fromDevice, fromServer, WaitMs);
    }
    QByteArray trace() const
    {
        QFile file(tracePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// How much of a file the system holds in memory, -1 when that cannot be told.
qint64 residentBytes(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat file = {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || file.st_size == 0)
        return -1;
    void *mapped = ::mmap(nullptr, size_t(file.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages(size_t((file.st_size + page - 1) / page));
    const bool told = ::mincore(mapped, size_t(file.st_size), pages.data()) == 0;
    ::munmap(mapped, size_t(file.st_size));
    qint64 resident = 0;
    for (unsigned char held : pages)
        resident += held & 1 ? page : 0;
    return told ? resident : -1;
}

QString counted(qint64 toPipe, qint64 toDevice)
{
    return QStringLiteral("counted: d>p %1 bytes, p>d %2 bytes; dropped d>p 0")
        .arg(toPipe)
        .arg(toDevice);
}

} // namespace

class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void floodReadBack();
    void toStandardError();
    void appended_data();
    void appended();
    void unwritable();
    void everyByteTraced_data();
    void everyByteTraced();
    void stalledTraceNeverSlowsTheBridge();
    void longTraceLeavesMemory();
};

// What crossed a flood each way comes back byte for byte from the trace, among the events; the
// counters agree, asked for with SIGUSR1 and at the stop.
void TestTrace::floodReadBack()
{
    Bench bench;
    QVERIFY(bench.isValid());
    Headless tarvik(bench.arguments({"--trace", bench.tracePath}));
    QVERIFY2(bench.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    const QByteArray fromDevice = randomBytes(MiB);
    const QByteArray fromServer = randomBytes(MiB);
    QVERIFY(bench.exchange(fromDevice, fromServer));
    ::kill(pid_t(tarvik.pid()), SIGUSR1);
    QVERIFY2(tarvik.awaitLog(counted(MiB, MiB)), qPrintable(tarvik.logText()));
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    QCOMPARE(tarvik.log().filter(QStringLiteral("counted:")).size(), 2);

    const TraceReader read = TraceReader::read(bench.trace());
    QCOMPARE(read.unreadable, QStringList());
    QVERIFY(read.lengthsAgree);
    QVERIFY(read.deviceToPipe == fromDevice);
    QVERIFY(read.pipeToDevice == fromServer);
    QCOMPARE(read.events.mid(0, 2), (QStringList{"device open", "pipe connected"}));
    // What is typed on a console, passwords too, is for its owner alone, whatever the umask.
    struct stat made = {};
    QVERIFY(::stat(QFile::encodeName(bench.tracePath).constData(), &made) == 0);
    QCOMPARE(made.st_mode & 0777, mode_t(0600));
}

// "-" is standard error, where the log's lines stand among the trace's.
void TestTrace::toStandardError()
{
    Bench bench;
    QVERIFY(bench.isValid());
    Headless tarvik(bench.arguments({"--trace", "-"}));
    QVERIFY2(bench.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    QVERIFY(bench.exchange("to the pipe\r\n", QByteArray("to the device\0\xff", 15)));
    QVERIFY2(tarvik.awaitLog(QStringLiteral("p>d 15")), qPrintable(tarvik.logText()));
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    const QByteArray said = tarvik.logText().toLatin1();
    const TraceReader read = TraceReader::read(said);
    QCOMPARE(read.deviceToPipe, QByteArray("to the pipe\r\n"));
    QCOMPARE(read.pipeToDevice, QByteArray("to the device\0\xff", 15));
    QVERIFY(said.contains("device ") && said.contains(": open"));
}

void TestTrace::appended_data()
{
    QTest::addColumn<bool>("append");
    QTest::newRow("started anew") << false;
    QTest::newRow("appended") << true;
}

void TestTrace::appended()
{
    QFETCH(bool, append);
    Bench bench;
    QVERIFY(bench.isValid());
    const QStringList options = append ? QStringList{"--trace", bench.tracePath, "--trace-append"}
                                       : QStringList{"--trace", bench.tracePath};
    for (const QByteArray &run : {QByteArray("first run"), QByteArray("second run")}) {
        Headless tarvik(bench.arguments(options));
        QVERIFY2(bench.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
        QVERIFY(bench.exchange(run, run));
        QCOMPARE(tarvik.finish(SIGTERM), 0);
    }
    const TraceReader read = TraceReader::read(bench.trace());
    QCOMPARE(read.deviceToPipe,
             append ? QByteArray("first runsecond run") : QByteArray("second run"));
}

// Said before anything is opened: the server sees no client.
void TestTrace::unwritable()
{
    Bench bench;
    QVERIFY(bench.isValid());
    Headless tarvik(bench.arguments({"--trace", bench.directory.filePath("missing/trace.txt")}));
    QCOMPARE(tarvik.finish(), StatusUsage);
    QVERIFY2(tarvik.logText().startsWith(QStringLiteral("tarvik: cannot write the trace to ")),
             qPrintable(tarvik.logText()));
    QCOMPARE(tarvik.log().size(), 1);
    QVERIFY(!bench.server.waitForClient(500));
}

// Where the trace should be kept up with, in a file or by a FIFO's reader who reads slowly.
enum class TraceTarget { File, SlowFifo };

// Reads a FIFO on a thread of its own, slowly until told to hurry, to its end.
class FifoReader
{
public:
    explicit FifoReader(const QByteArray &path)
        : fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd >= 0)
            thread = std::thread([this] { run(); });
    }
    ~FifoReader() { take(); }
    bool isOpen() const { return fd >= 0; }
    void hurry() { slow = false; }
    // Everything, once the writer has closed its end.
    QByteArray take()
    {
        ending = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
        return text;
    }

private:
    void run()
    {
        char buffer[65536];
        for (;;) {
            pollfd readable = {fd, POLLIN, 0};
            ::poll(&readable, 1, 100);
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0)
                text.append(buffer, count);
            else if (count == 0 && ending)
                return;
            if (slow)
                ::usleep(SlowReadPauseUs);
        }
    }

    int fd;
    std::atomic<bool> slow{true};
    std::atomic<bool> ending{false};
    QByteArray text;
    std::thread thread;
};

void TestTrace::everyByteTraced_data()
{
    QTest::addColumn<TraceTarget>("target");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("a file, at the line's full speed") << TraceTarget::File << 16 * MiB;
    QTest::newRow("a FIFO whose reader reads slowly") << TraceTarget::SlowFifo << 8 * MiB;
}

// A trace that keeps being written loses nothing however fast the line: the bridge waits for it
// rather than leave bytes out.
void TestTrace::everyByteTraced()
{
    QFETCH(TraceTarget, target);
    QFETCH(qsizetype, size);
    Bench bench;
    QVERIFY(bench.isValid());
    const QByteArray fifo =
        QFile::encodeName(bench.directory.filePath(QStringLiteral("trace.fifo")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    FifoReader reader(fifo);
    QVERIFY(reader.isOpen());
    const QString path = target == TraceTarget::File ? bench.tracePath : QFile::decodeName(fifo);
    Headless tarvik(bench.arguments({"--trace", path}));
    QVERIFY2(bench.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    const QByteArray fromDevice = randomBytes(size);
    const QByteArray fromServer = randomBytes(size);
    QVERIFY(bench.exchange(fromDevice, fromServer));
    reader.hurry();
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    const QByteArray trace = target == TraceTarget::File ? bench.trace() : reader.take();

    const TraceReader read = TraceReader::read(trace);
    QCOMPARE(read.events.filter(QStringLiteral("trace dropped")), QStringList());
    QCOMPARE(read.unreadable, QStringList());
    QVERIFY(read.lengthsAgree);
    QCOMPARE(read.deviceToPipe.size(), fromDevice.size());
    QCOMPARE(read.pipeToDevice.size(), fromServer.size());
    QVERIFY(read.deviceToPipe == fromDevice);
    QVERIFY(read.pipeToDevice == fromServer);
    QCOMPARE(tarvik.log().filter(QStringLiteral("trace ")), QStringList());
}

// A trace whose reader stopped reading must not hold up a single byte: what it could not take is
// dropped, and the trace says how much at that place once it is read again.
void TestTrace::stalledTraceNeverSlowsTheBridge()
{
    Bench bench;
    QVERIFY(bench.isValid());
    const QByteArray fifo =
        QFile::encodeName(bench.directory.filePath(QStringLiteral("trace.fifo")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    auto closeReader = qScopeGuard([reader] { ::close(reader); });
    Headless tarvik(bench.arguments({"--trace", QFile::decodeName(fifo)}));
    QVERIFY2(bench.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    const QByteArray flood = randomBytes(16 * MiB);
    QVERIFY(bench.exchange(flood, "after"));

    QByteArray trace;
    auto drain = [&] {
        char buffer[65536];
        ssize_t count;
        while ((count = ::read(reader, buffer, sizeof buffer)) > 0)
            trace.append(buffer, count);
    };
    // Read until the trace has written what it held, so that it has room again.
    pollfd readable = {reader, POLLIN, 0};
    while (::poll(&readable, 1, QuietMs) > 0)
        drain();
    QVERIFY(bench.exchange("once read again", "too"));
    // The trace is written to its end as the program stops, so it is read meanwhile.
    ::kill(pid_t(tarvik.pid()), SIGTERM);
    QDeadlineTimer deadline(WaitMs);
    int status = -1;
    while (status < 0 && !deadline.hasExpired()) {
        drain();
        status = tarvik.finish(0, 10);
    }
    drain();
    QCOMPARE(status, 0);
    const TraceReader read = TraceReader::read(trace);
    const QStringList dropped = read.events.filter(QStringLiteral("trace dropped"));
    QVERIFY2(!dropped.isEmpty(), qPrintable(read.events.join('\n')));
    qint64 droppedBytes = 0;
    for (const QString &event : dropped)
        droppedBytes += event.section(QLatin1Char(' '), 2, 2).toLongLong();
    // The count is of both directions' bytes.
    QCOMPARE(read.deviceToPipe.size() + read.pipeToDevice.size() + droppedBytes,
             flood.size() + qsizetype(std::strlen("after") + std::strlen("once read again") +
                                      std::strlen("too")));
    QVERIFY(read.deviceToPipe.endsWith("once read again"));
    QVERIFY(read.pipeToDevice.endsWith("too"));
    QVERIFY(flood.startsWith(read.deviceToPipe.left(read.deviceToPipe.size() / 2)));
}

// A trace of a fast line grows by hundreds of megabytes a minute, which nobody reads while it is
// written: the system keeps only its newest part in memory, not all it has written.
void TestTrace::longTraceLeavesMemory()
{
    Bench bench;
    QVERIFY(bench.isValid());
    struct statfs where = {};
    QVERIFY(::statfs(QFile::encodeName(bench.directory.path()).constData(), &where) == 0);
    // A file in memory has nowhere else to be.
    constexpr long TmpfsMagic = 0x01021994;
    if (where.f_type == TmpfsMagic)
        QSKIP("the temporary directory is in memory (tmpfs)");
    Headless tarvik(bench.arguments({"--trace", bench.tracePath}));
    QVERIFY2(bench.server.waitForClient(WaitMs), qPrintable(tarvik.logText()));
    const QByteArray flood = randomBytes(24 * MiB);
    QVERIFY(bench.exchange(flood, QByteArray()));
    QCOMPARE(tarvik.finish(SIGTERM), 0);

    const qint64 size = QFileInfo(bench.tracePath).size();
    const qint64 resident = residentBytes(bench.tracePath);
    QVERIFY(size > 128 * MiB);
    QVERIFY(resident >= 0);
    // The newest regions, and the last one begun.
    QVERIFY2(resident <= 48 * MiB,
             qPrintable(QStringLiteral("%1 of %2 bytes held in memory").arg(resident).arg(size)));
}

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
