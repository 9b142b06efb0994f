#include "linerate.h"
#include "linesettings.h"
#include "messagelog.h"
#include "permissionsenforced.h"
#include "pseudoterminal.h"
#include "ptyline.h"
#include "serialport.h"
#include "uucplock.h"
#include "workingdirectory.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <csignal>
#include <cstdarg>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_DECLARE_METATYPE(PortSettings)
Q_DECLARE_METATYPE(LineSettings)
Q_DECLARE_METATYPE(PseudoTerminal::LineSettings)

namespace {

// A UART's overrun count cannot be raised on demand, and pseudo-terminals keep none: while a test
// sets it, the count is made up where the serial adapter asks the driver. Every other request
// goes to the system unchanged.
std::atomic<int> madeUpOverruns{-1};

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (request == TIOCGICOUNT && madeUpOverruns >= 0) {
        auto *counters = static_cast<serial_icounter_struct *>(argument);
        *counters = serial_icounter_struct{};
        counters->overrun = madeUpOverruns;
        return 0;
    }
    return int(::syscall(SYS_ioctl, fd, request, argument));
}

namespace {

constexpr int TimeoutMs = 10000;
constexpr qint32 PortTimeoutMs = 10;
constexpr int PollIntervalMs = 10;
constexpr int IdleMeasureMs = 1000;
// A tenth of a core over the second measured; a port spinning on read errors
// takes all of it.
constexpr qint64 CpuBoundMs = IdleMeasureMs / 10;
constexpr int ByteValues = 256;
constexpr int ByteValueRepeats = 4;
constexpr int FloodChunks = 256;
constexpr int FloodChunkSize = 4096;
constexpr int NotOpenWrites = 100;
constexpr qintptr NoHandle = -1;
const char RateWarning[] = "the device runs at";
const QString PermissionDenied = QStringLiteral("permission denied: add yourself to the dialout "
                                                "group with `sudo adduser $USER dialout`, then "
                                                "log in again");
// <group> stands for the group the pseudo-terminal's slave has.
const QString OnlyRoot =
    QStringLiteral("permission denied: only root may open it (root:<group> %1)");
const QString HeldByAnotherProgram = QStringLiteral("held by another program");
// %1 the holder's pid.
const QString HeldBySleep = QStringLiteral("held by another program: process %1 (sleep)");
const QString HeldByPerl = QStringLiteral("held by another program: process %1 (perl)");
const QString TookOverLockFile = QStringLiteral("took over the lock file");
// <lock> stands for the lock file's path, %1 for the pid it names.
const QString TookOverFromLiveProcess =
    QStringLiteral("took over the lock file <lock> of process %1 (sleep), which lives but does not "
                   "have the device open");
const QString NotALockFile =
    QStringLiteral("the lock file <lock> is %1, not a lock file: remove it");
const QString NamesNoProcess = QStringLiteral(
    "the lock file <lock> names no process: if no program uses the device, remove it");
const QString EmptyLockFile =
    QStringLiteral("the lock file <lock> is empty, as a program leaves it while it takes the "
                   "device: if none uses it, remove it");
const QString ClearedExclusiveMode =
    QStringLiteral("cleared the exclusive mode that a program which has ended left");
const QString PseudoTerminalMaster = QStringLiteral(
    "a pseudo-terminal master, which opens a new terminal that nothing else reaches: give the "
    "/dev/pts/N of the terminal instead");
const QString NotASerialDevice = QStringLiteral("not a serial device");
const QString DoesNotExist = QStringLiteral("does not exist");

QString parityOf(const PseudoTerminal::LineSettings &line)
{
    if (!line.parity)
        return QStringLiteral("none");
    if (line.stickParity)
        return line.oddParity ? QStringLiteral("mark") : QStringLiteral("space");
    return line.oddParity ? QStringLiteral("odd") : QStringLiteral("even");
}

// What the port says of each setting that the terminal runs other than it was chosen: the data
// bits and the parity, which some kernels' pseudo-terminals drop.
QStringList droppedSettings(const PseudoTerminal::LineSettings &chosen,
                            const PseudoTerminal::LineSettings &runs)
{
    QStringList said;
    if (runs.dataBits != chosen.dataBits)
        said << QStringLiteral("the device runs with %1 data bits, not the chosen %2")
                    .arg(runs.dataBits)
                    .arg(chosen.dataBits);
    const QString parity = parityOf(runs);
    if (parity != parityOf(chosen))
        said << QStringLiteral("the device runs with %1 parity, not the chosen %2")
                    .arg(parity == QLatin1String("none") ? QStringLiteral("no") : parity,
                         parityOf(chosen));
    return said;
}

PortSettings settingsOf(qint32 baudRate = BAUD9600, qint32 dataBits = DATA_8,
                        qint32 parity = PAR_NONE, qint32 stopBits = STOP_1, qint32 flow = FLOW_OFF)
{
    return {baudRate, dataBits, parity, stopBits, flow, PortTimeoutMs};
}

LineSettings handedOf(qint32 baudRate, QSerialPort::DataBits dataBits = QSerialPort::Data8,
                      QSerialPort::Parity parity = QSerialPort::NoParity,
                      QSerialPort::StopBits stopBits = QSerialPort::OneStop,
                      QSerialPort::FlowControl flow = QSerialPort::NoFlowControl)
{
    LineSettings line;
    line.baudRate = baudRate;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stopBits;
    line.flowControl = flow;
    return line;
}

PseudoTerminal::LineSettings lineOf(qint32 baudRate, bool customRate = false, int dataBits = 8)
{
    PseudoTerminal::LineSettings line;
    line.baudRate = baudRate;
    line.customRate = customRate;
    line.dataBits = dataBits;
    return line;
}

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int repeat = 0; repeat < ByteValueRepeats; ++repeat)
        for (int value = 0; value < ByteValues; ++value)
            bytes.append(char(value));
    return bytes;
}

qint64 cpuTimeMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) {
        return qint64(time.tv_sec) * 1000 + time.tv_usec / 1000;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Writes chunk after chunk while the device does not read, letting the event
// loop move what it can; returns the most that ever waited for the device.
qint64 flood(SerialPort &port, QByteArray *accepted)
{
    qint64 mostWaiting = 0;
    for (int i = 0; i < FloodChunks; ++i) {
        const QByteArray chunk(FloodChunkSize, char(i));
        accepted->append(chunk.left(qMax<qint64>(0, port.write(chunk))));
        mostWaiting = qMax(mostWaiting, port.bytesToWrite());
        QCoreApplication::processEvents();
    }
    return mostWaiting;
}

// The far end of a line that takes chunkSize bytes every PacePauseMs, after a quiet start, on a
// thread of its own so that it goes on while the port's close holds the test's thread.
class PacedReader
{
public:
    static constexpr int PacePauseMs = 10;
    static constexpr int RunLimitMs = 20000;

    static constexpr int SendChunkSize = 4096;
    static constexpr int BurstChunks = 16;

    // A sending line also sends SendChunkSize bytes at every pause, as a device that talks while
    // it is talked to.
    PacedReader(int master, int chunkSize, int quietMs, bool sending = false)
        : master(master)
        , thread([=] { run(chunkSize, quietMs, sending); })
    {
    }
    ~PacedReader()
    {
        stopWanted = true;
        thread.join();
        ::close(master);
    }

    // Everything the line held for the device, once the port's side has let go of it.
    QByteArray finish()
    {
        lastCall = true;
        thread.join();
        thread = std::thread([] {});
        return received;
    }

private:
    void run(int chunkSize, int quietMs, bool sending)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(RunLimitMs);
        QByteArray chunk(chunkSize, Qt::Uninitialized);
        const QByteArray talk(SendChunkSize, 'T');
        // More than the port's read buffer holds waits for it from the start.
        for (int burst = 0; sending && burst < BurstChunks; ++burst)
            [[maybe_unused]] const ssize_t sent = ::write(master, talk.constData(), talk.size());
        while (!stopWanted && std::chrono::steady_clock::now() < end) {
            if (sending && !lastCall) [[maybe_unused]]
                const ssize_t sent = ::write(master, talk.constData(), talk.size());
            const ssize_t count = ::read(master, chunk.data(), size_t(chunk.size()));
            if (count > 0)
                received.append(chunk.constData(), count);
            else if (lastCall)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(PacePauseMs));
        }
    }

    int master;
    std::atomic<bool> stopWanted{false};
    std::atomic<bool> lastCall{false};
    QByteArray received;
    std::thread thread;
};

// The count of bytes a warning gives.
qint64 countIn(const QString &warning)
{
    static const QRegularExpression number(QStringLiteral("(\\d+) bytes"));
    return number.match(warning).captured(1).toLongLong();
}

// How another program claims a device: exclusive mode on a descriptor of its
// own, or a UUCP lock file, as text ("%10d\n"), as a binary int, in Qt's
// format (pid, program, host), or holding no number at all.
// Or flock() on the device, as picocom and tio take it.
// Lock files are old unless said to be fresh, as a program that is taking the device now leaves
// them; and at the lock file's name, a user may put what is no lock file at all.
enum class Hold {
    ExclusiveMode,
    Flock,
    TextLock,
    BinaryLock,
    QtLock,
    GarbageLock,
    FreshTextLock,
    FreshGarbageLock,
    FreshEmptyLock,
    Fifo,
    Symlink
};
// The process a lock file names: one that has the device open, one that lives without it (a pid
// reused since a crash), another user's, whose descriptors we may not look into.
enum class Owner { Live, LiveWithoutDevice, OtherUser, Dead, ThisProcess, NoProcess };

const char SleepSeconds[] = "600";
const char GarbageLockContent[] = "not a pid\n";
constexpr int TextPidWidth = 10;
// QtSerialPort itself holds on to a lock whose pid it cannot read for half a
// minute after it was written; older locks leave the verdict to the port alone.
constexpr qint64 LockAgeSeconds = 3600;

// Another program's hold on a pseudo-terminal, released on every path.
class ForeignHold
{
public:
    explicit ForeignHold(const PseudoTerminal &pty, Hold hold, Owner owner)
        : lock(pty.slavePath())
        , taken(lock.isTaken())
    {
        if (taken)
            return;
        if (hold == Hold::ExclusiveMode) {
            holdExclusivelyElsewhere(pty.slavePath());
            exclusiveDevice = pty.slavePath();
            return;
        }
        if (hold == Hold::Flock) {
            holdWithFlock(pty.slavePath());
            return;
        }
        if (hold == Hold::Fifo || hold == Hold::Symlink) {
            putNoLockFile(hold);
            return;
        }
        pid = ownerPid(owner, pty.slavePath());
        if (pid >= 0)
            writeLock(contentOf(hold, pid), isFresh(hold));
    }
    ~ForeignHold() { letGo(); }
    ForeignHold(const ForeignHold &) = delete;
    ForeignHold &operator=(const ForeignHold &) = delete;

    QString errorString() const { return error; }
    // Something stood at the lock file's name already, left by some other program, so the device
    // was not taken.
    bool lockNameTaken() const { return taken; }
    QString lockPath() const { return lock.path(); }
    // What the lock file holds now; empty for exclusive mode.
    QByteArray lockContent() const { return lock.content(); }
    QByteArray writtenContent() const { return content; }
    // The process the lock file names.
    qint64 holderPid() const { return pid; }

    // Whether the lock file, or what stands at its name, is still the one put there.
    bool lockStands() const { return lock.stands(); }

    // As a program that ends: its exclusive mode is cleared, or its process
    // dies and leaves its lock file behind.
    // A program that ends in order clears its exclusive mode first.
    // What names no live process is removed, as the user is told to.
    void letGo()
    {
        endOwner();
        if (pid <= 0)
            lock.remove();
        if (exclusiveDevice.isEmpty())
            return;
        const int fd = ::open(QFile::encodeName(exclusiveDevice).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        exclusiveDevice.clear();
    }

private:
    // Perl takes the lock in the process that holds it. flock(1) forks its command with the
    // descriptor, and a child that has not yet closed it keeps the lock after flock(1) is killed.
    void holdWithFlock(const QString &device)
    {
        startOwner(QStringLiteral("perl"),
                   {QStringLiteral("-e"),
                    QStringLiteral("use Fcntl ':flock'; open(F, '+<', $ARGV[0]) or die; "
                                   "flock(F, LOCK_EX) or die; sleep %1")
                        .arg(QLatin1String(SleepSeconds)),
                    device});
        awaitHold(device, [](int probe) { return ::flock(probe, LOCK_EX | LOCK_NB) != 0; });
    }

    // Perl, which every Debian has, sets TIOCEXCL (0x540C) on a descriptor of its own.
    void holdExclusivelyElsewhere(const QString &device)
    {
        startOwner(QStringLiteral("perl"),
                   {QStringLiteral("-e"),
                    QStringLiteral("open(F, '+<', $ARGV[0]) or die; ioctl(F, 0x540C, 0) or die; "
                                   "sleep %1")
                        .arg(QLatin1String(SleepSeconds)),
                    device});
        awaitHold(device, [](int probe) {
            int exclusive = 0;
            return ::ioctl(probe, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
        });
    }

    void startOwner(const QString &program, const QStringList &arguments)
    {
        owningProcess.start(program, arguments);
        if (!owningProcess.waitForStarted(TimeoutMs))
            error = owningProcess.errorString();
        pid = owningProcess.processId();
    }

    template <typename Held>
    void awaitHold(const QString &device, Held held)
    {
        const QByteArray path = QFile::encodeName(device);
        QElapsedTimer waited;
        waited.start();
        while (error.isEmpty() && !waited.hasExpired(TimeoutMs)) {
            const int probe = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            const bool taken = probe >= 0 && held(probe);
            ::close(probe);
            if (taken)
                return;
            QThread::msleep(PollIntervalMs);
        }
        error = QStringLiteral("%1 did not take %2").arg(owningProcess.program(), device);
    }

    void putNoLockFile(Hold hold)
    {
        // A link is refused whatever it leads to: here, a file that names no process.
        const bool put =
            hold == Hold::Fifo ? lock.createFifo() : lock.createLink(QStringLiteral("/dev/null"));
        if (!put)
            error = lock.errorString();
    }

    // A live owner is sleep: one with the device open holds it as its standard input, which sh
    // opens before it becomes sleep; another user's is sleep as nobody, through setpriv.
    qint64 ownerPid(Owner owner, const QString &device)
    {
        if (owner == Owner::NoProcess)
            return 0;
        if (owner == Owner::ThisProcess)
            return QCoreApplication::applicationPid();
        const QString sleep = QStringLiteral("sleep %1").arg(QLatin1String(SleepSeconds));
        if (owner == Owner::Live)
            owningProcess.start(
                QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("exec %1 <>%2").arg(sleep, device)});
        else if (owner == Owner::OtherUser)
            owningProcess.start(
                QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                    sleep.split(QLatin1Char(' ')));
        else
            owningProcess.start(QStringLiteral("sleep"), {QLatin1String(SleepSeconds)});
        if (!owningProcess.waitForStarted(TimeoutMs)) {
            error = owningProcess.errorString();
            return -1;
        }
        const qint64 pid = owningProcess.processId();
        awaitSleep(pid, owner == Owner::Live ? device : QString());
        if (owner == Owner::Dead)
            endOwner();
        return pid;
    }

    // Until the process has become sleep, with the device as its standard input where it is given.
    void awaitSleep(qint64 pid, const QString &device)
    {
        const QString process = QStringLiteral("/proc/%1/").arg(pid);
        QElapsedTimer waited;
        waited.start();
        while (!waited.hasExpired(TimeoutMs)) {
            QFile comm(process + QStringLiteral("comm"));
            const bool isSleep = comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n";
            if (isSleep && (device.isEmpty() || QFile::symLinkTarget(process + "fd/0") == device))
                return;
            QThread::msleep(PollIntervalMs);
        }
        error = QStringLiteral("process %1 did not become sleep").arg(pid);
    }

    void endOwner()
    {
        if (owningProcess.state() == QProcess::NotRunning)
            return;
        owningProcess.kill();
        owningProcess.waitForFinished(TimeoutMs);
    }

    static QByteArray contentOf(Hold hold, qint64 pid)
    {
        const int binary = int(pid);
        switch (hold) {
        case Hold::BinaryLock:
            return QByteArray(reinterpret_cast<const char *>(&binary), sizeof binary);
        case Hold::QtLock:
            return QByteArray::number(pid) + "\nanother program\n" +
                   QSysInfo::machineHostName().toUtf8() + '\n';
        case Hold::GarbageLock:
        case Hold::FreshGarbageLock:
            return GarbageLockContent;
        case Hold::FreshEmptyLock:
            return QByteArray();
        default:
            return QByteArray::number(pid).rightJustified(TextPidWidth) + '\n';
        }
    }

    static bool isFresh(Hold hold)
    {
        return hold == Hold::FreshTextLock || hold == Hold::FreshGarbageLock ||
               hold == Hold::FreshEmptyLock;
    }

    void writeLock(const QByteArray &bytes, bool fresh)
    {
        content = bytes;
        const QDateTime now = QDateTime::currentDateTime();
        if (!lock.create(bytes, fresh ? now : now.addSecs(-LockAgeSeconds)))
            error = lock.errorString();
    }

    UucpLock lock;
    bool taken = false;
    qint64 pid = 0;
    QByteArray content;
    QProcess owningProcess;
    QString error;
    QString exclusiveDevice;
};

// A FIFO at a lock file's name keeps whoever opens it to read waiting for a writer, for ever.
// Past a bound, such an open is ended from here, by opening the FIFO to write again and again,
// so that a test fails rather than hangs.
class FifoRelease
{
public:
    explicit FifoRelease(const QString &path)
        : path(QFile::encodeName(path))
        , thread([this] { run(); })
    {
    }
    ~FifoRelease()
    {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            stopWanted = true;
        }
        wake.notify_all();
        thread.join();
    }
    FifoRelease(const FifoRelease &) = delete;
    FifoRelease &operator=(const FifoRelease &) = delete;

    // Whether an open of the FIFO waited past the bound.
    bool wasNeeded() const { return released; }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(mutex);
        const auto stop = [this] { return stopWanted; };
        if (wake.wait_for(guard, std::chrono::milliseconds(TimeoutMs), stop))
            return;
        while (!wake.wait_for(guard, std::chrono::milliseconds(PollIntervalMs), stop)) {
            struct stat info = {};
            if (::lstat(path.constData(), &info) != 0 || !S_ISFIFO(info.st_mode))
                continue;
            const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                released = true;
                ::close(writer);
            }
        }
    }

    QByteArray path;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopWanted = false;
    std::atomic<bool> released{false};
    std::thread thread;
};

// While it lives, the thread that made it may not look into another user's processes, as any
// user but root may not: CAP_SYS_PTRACE is lowered from its effective set (capset acts on the
// calling thread alone), after PermissionsEnforced has lowered what lets root past file
// permissions.
class PtraceLowered
{
public:
    explicit PtraceLowered()
    {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(lowered, saved, sizeof lowered);
        lowered[0].effective &= ~(1u << CAP_SYS_PTRACE);
        valid = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~PtraceLowered()
    {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (valid)
            ::syscall(SYS_capset, &header, saved);
    }
    PtraceLowered(const PtraceLowered &) = delete;
    PtraceLowered &operator=(const PtraceLowered &) = delete;

    bool isValid() const { return valid; }

private:
    __user_cap_data_struct saved[_LINUX_CAPABILITY_U32S_3] = {};
    bool valid = false;
};

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void systemLocation_data();
    void systemLocation();
    void namesFromTheWorkingDirectory_data();
    void namesFromTheWorkingDirectory();
    void devIsTheDeviceDirectoryByDefault();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void lineRateReadBack_data();
    void lineRateReadBack();
    void rateDifference_data();
    void rateDifference();
    void everyByteValueBothWays_data();
    void everyByteValueBothWays();
    void writesReachTheDriverAtOnce_data();
    void writesReachTheDriverAtOnce();
    void closeSendsWhatIsWaiting();
    void closeDrainsWithinItsLimit_data();
    void closeDrainsWithinItsLimit();
    void openFailures_data();
    void openFailures();
    void lockHeldUntilReleased_data();
    void lockHeldUntilReleased();
    void anotherProgramsHold_data();
    void anotherProgramsHold();
    void exclusiveModeLeftBehind();
    void deviceGoneWhileOpen_data();
    void deviceGoneWhileOpen();
    void floodingADeviceThatDoesNotRead();
    void writeToPortNotOpen_data();
    void writeToPortNotOpen();
    void lineLossesToldOncePerEpisode();
    void modemLinesOnADeviceWithout_data();
    void modemLinesOnADeviceWithout();
    void breakHoldsWhatIsWrittenMeanwhile_data();
    void breakHoldsWhatIsWrittenMeanwhile();
    void breakOnAPortNotOpen();
    void breaksThroughASignalStorm();
};

void TestSerialPort::cleanup()
{
    SerialPort::setDeviceDirectory(QString());
}

void TestSerialPort::systemLocation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // <dir> stands for the device directory, which holds a COM1 alias and,
    // for an unplugged adapter, a COM3 alias that points nowhere.
    QTest::newRow("alias") << "COM1"
                           << "<dir>/COM1";
    QTest::newRow("no alias: first machine port") << "COM2"
                                                  << "<dir>/ttyS1";
    QTest::newRow("no alias: eighth") << "COM8"
                                      << "<dir>/ttyS7";
    QTest::newRow("two digits") << "COM10"
                                << "<dir>/ttyS9";
    QTest::newRow("alias of an unplugged adapter") << "COM3"
                                                   << "<dir>/COM3";
    QTest::newRow("COM0 unchanged") << "COM0"
                                    << "COM0";
    QTest::newRow("lower case unchanged") << "com2"
                                          << "com2";
    QTest::newRow("suffix unchanged") << "COM2a"
                                      << "COM2a";
    QTest::newRow("device path unchanged") << "/dev/ttyUSB0"
                                           << "/dev/ttyUSB0";
    QTest::newRow("device name unchanged") << "ttyUSB0"
                                           << "ttyUSB0";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSerialPort::systemLocation()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    const QDir directory(devices.path());
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), directory.filePath(QStringLiteral("COM1"))));
    QVERIFY(QFile::link(directory.filePath(QStringLiteral("gone")),
                        directory.filePath(QStringLiteral("COM3"))));

    SerialPort::setDeviceDirectory(devices.path());
    QCOMPARE(SerialPort::systemLocation(name),
             expected.replace(QStringLiteral("<dir>"), devices.path()));
}

void TestSerialPort::namesFromTheWorkingDirectory_data()
{
    QTest::addColumn<QString>("name");
    // What the working directory holds, a link to /dev/null each.
    QTest::addColumn<QStringList>("held");
    // <cwd> stands for the working directory, <dir> for the device directory.
    QTest::addColumn<QString>("expected");

    const QStringList dev0{"dev0"};
    QTest::newRow("./ path") << "./dev0" << dev0 << "<cwd>/dev0";
    QTest::newRow("a path under it") << "t/dev0" << QStringList{"t/dev0"} << "<cwd>/t/dev0";
    QTest::newRow("../ path") << "../x/dev0" << dev0 << "<cwd>/../x/dev0";
    QTest::newRow("a path it does not hold") << "t/none" << dev0 << "<cwd>/t/none";
    QTest::newRow("a bare name only it holds") << "dev0" << dev0 << "<cwd>/dev0";
    QTest::newRow("a bare name that neither holds: QtSerialPort's /dev")
        << "dev0" << QStringList{} << "dev0";
    QTest::newRow("a bare name that /dev holds too: /dev's")
        << "null" << QStringList{"null"} << "null";
    QTest::newRow("COMn is a device name") << "COM2" << QStringList{"COM2"} << "<dir>/ttyS1";
    QTest::newRow("an absolute path") << "/dev/ttyUSB0" << dev0 << "/dev/ttyUSB0";
}

// tio, picocom and socat take a relative path from the working directory; QtSerialPort alone
// would look for it in /dev.
void TestSerialPort::namesFromTheWorkingDirectory()
{
    QFETCH(QString, name);
    QFETCH(QStringList, held);
    QFETCH(QString, expected);
    QTemporaryDir here;
    QTemporaryDir devices;
    QVERIFY(here.isValid() && devices.isValid());
    for (const QString &path : held) {
        QVERIFY(QDir(here.path()).mkpath(QFileInfo(here.filePath(path)).path()));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), here.filePath(path)));
    }
    SerialPort::setDeviceDirectory(devices.path());
    const WorkingDirectoryAt workingDirectory(here.path());
    QVERIFY(workingDirectory.isValid());
    const QString cwd = QDir(here.path()).canonicalPath();
    QCOMPARE(SerialPort::systemLocation(name),
             expected.replace(QStringLiteral("<cwd>"), cwd)
                 .replace(QStringLiteral("<dir>"), devices.path()));
}

void TestSerialPort::devIsTheDeviceDirectoryByDefault()
{
    QTemporaryDir devices;
    SerialPort::setDeviceDirectory(devices.path());
    SerialPort::setDeviceDirectory(QString());
    // Only the name is made: nothing opens it, as /dev/ttyS0 may be the machine's console.
    const QString location = SerialPort::systemLocation(QStringLiteral("COM1"));
    QVERIFY2(location == QStringLiteral("/dev/COM1") || location == QStringLiteral("/dev/ttyS0"),
             qPrintable(location));
}

void TestSerialPort::settingsReachTheLine_data()
{
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<LineSettings>("handed");
    QTest::addColumn<int>("problems");
    QTest::addColumn<PseudoTerminal::LineSettings>("shown");

    struct Rate
    {
        BaudRateType type;
        qint32 rate;
        bool custom;
    };
    // The kernel has no B constant for 14400, 56000, 76800, 128000 and 256000.
    const Rate rates[] = {
        {BAUD50, 50, false},        {BAUD75, 75, false},         {BAUD110, 110, false},
        {BAUD134, 134, false},      {BAUD150, 150, false},       {BAUD200, 200, false},
        {BAUD300, 300, false},      {BAUD600, 600, false},       {BAUD1200, 1200, false},
        {BAUD1800, 1800, false},    {BAUD2400, 2400, false},     {BAUD4800, 4800, false},
        {BAUD9600, 9600, false},    {BAUD14400, 14400, true},    {BAUD19200, 19200, false},
        {BAUD38400, 38400, false},  {BAUD56000, 56000, true},    {BAUD57600, 57600, false},
        {BAUD76800, 76800, true},   {BAUD115200, 115200, false}, {BAUD128000, 128000, true},
        {BAUD256000, 256000, true},
    };
    for (const Rate &rate : rates)
        QTest::addRow("%d baud", rate.rate)
            << settingsOf(rate.type) << handedOf(rate.rate) << 0 << lineOf(rate.rate, rate.custom);

    const QSerialPort::DataBits dataBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                              QSerialPort::Data7};
    for (int bits = DATA_5; bits <= DATA_7; ++bits)
        QTest::addRow("%d data bits", dataBits[bits])
            << settingsOf(BAUD9600, bits) << handedOf(9600, dataBits[bits]) << 0
            << lineOf(9600, false, dataBits[bits]);

    PseudoTerminal::LineSettings line = lineOf(9600);
    line.parity = true;
    line.oddParity = true;
    QTest::newRow("odd parity") << settingsOf(BAUD9600, DATA_8, PAR_ODD)
                                << handedOf(9600, QSerialPort::Data8, QSerialPort::OddParity) << 0
                                << line;
    line.stickParity = true;
    QTest::newRow("mark parity") << settingsOf(BAUD9600, DATA_8, PAR_MARK)
                                 << handedOf(9600, QSerialPort::Data8, QSerialPort::MarkParity) << 0
                                 << line;
    line.oddParity = false;
    QTest::newRow("space parity") << settingsOf(BAUD9600, DATA_8, PAR_SPACE)
                                  << handedOf(9600, QSerialPort::Data8, QSerialPort::SpaceParity)
                                  << 0 << line;
    line.stickParity = false;
    QTest::newRow("even parity") << settingsOf(BAUD9600, DATA_8, PAR_EVEN)
                                 << handedOf(9600, QSerialPort::Data8, QSerialPort::EvenParity) << 0
                                 << line;

    line = lineOf(9600);
    line.twoStopBits = true;
    QTest::newRow("2 stop bits") << settingsOf(BAUD9600, DATA_8, PAR_NONE, STOP_2)
                                 << handedOf(9600, QSerialPort::Data8, QSerialPort::NoParity,
                                             QSerialPort::TwoStop)
                                 << 0 << line;
    line.dataBits = 5;
    const LineSettings fiveTwo =
        handedOf(9600, QSerialPort::Data5, QSerialPort::NoParity, QSerialPort::TwoStop);
    QTest::newRow("1.5 stop bits, 5 data bits: the two-stop-bit setting")
        << settingsOf(BAUD9600, DATA_5, PAR_NONE, STOP_1_5) << fiveTwo << 0 << line;
    QTest::newRow("2 stop bits, 5 data bits: 1.5 sent, warned")
        << settingsOf(BAUD9600, DATA_5, PAR_NONE, STOP_2) << fiveTwo << 1 << line;
    QTest::newRow("1.5 stop bits, 8 data bits: 1 stop bit, warned")
        << settingsOf(BAUD9600, DATA_8, PAR_NONE, STOP_1_5) << handedOf(9600) << 1 << lineOf(9600);

    line = lineOf(9600);
    line.hardwareFlow = true;
    QTest::newRow("hardware flow control")
        << settingsOf(BAUD9600, DATA_8, PAR_NONE, STOP_1, FLOW_HARDWARE)
        << handedOf(9600, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop,
                    QSerialPort::HardwareControl)
        << 0 << line;
    line = lineOf(9600);
    line.softwareFlow = true;
    QTest::newRow("software flow control")
        << settingsOf(BAUD9600, DATA_8, PAR_NONE, STOP_1, FLOW_XONXOFF)
        << handedOf(9600, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop,
                    QSerialPort::SoftwareControl)
        << 0 << line;

    QTest::newRow("unknown rate and parity: defaults, warned")
        << settingsOf(BAUD256000 + 1, DATA_8, PAR_SPACE + 1) << handedOf(9600) << 2 << lineOf(9600);
}

void TestSerialPort::settingsReachTheLine()
{
    QFETCH(PortSettings, settings);
    QFETCH(LineSettings, handed);
    QFETCH(int, problems);
    QFETCH(PseudoTerminal::LineSettings, shown);

    const LineSettings asked = LineSettings::from(settings);
    QCOMPARE(asked.baudRate, handed.baudRate);
    QCOMPARE(asked.dataBits, handed.dataBits);
    QCOMPARE(asked.parity, handed.parity);
    QCOMPARE(asked.stopBits, handed.stopBits);
    QCOMPARE(asked.flowControl, handed.flowControl);
    QCOMPARE(asked.problems.size(), problems);

    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settings);
    bool opened = false;
    QString messages;
    int messageCount = 0;
    {
        MessageLog log;
        opened = port.open(QIODevice::ReadWrite);
        messages = log.text();
        messageCount = log.count();
    }
    QVERIFY(opened);
    for (const QString &problem : asked.problems)
        QVERIFY2(messages.contains(problem), qPrintable(messages));
    // A pseudo-terminal runs whatever rate it is given.
    QVERIFY2(!messages.contains(QLatin1String(RateWarning)), qPrintable(messages));

    const PseudoTerminal::LineSettings line = pty.lineSettings();
    QCOMPARE(line.baudRate, shown.baudRate);
    QCOMPARE(line.customRate, shown.customRate);
    QCOMPARE(line.twoStopBits, shown.twoStopBits);
    QCOMPARE(line.oddParity, shown.oddParity);
    QCOMPARE(line.stickParity, shown.stickParity);
    QCOMPARE(line.hardwareFlow, shown.hardwareFlow);
    QCOMPARE(line.softwareFlow, shown.softwareFlow);
    // Where the terminal drops a setting, the port opens anyway and says, once, what runs in its
    // place; the settings handed over are checked above.
    const QStringList dropped = droppedSettings(shown, line);
    for (const QString &warning : dropped)
        QVERIFY2(messages.contains(warning), qPrintable(messages));
    QVERIFY2(messageCount == problems + dropped.size(), qPrintable(messages));
    if (!PseudoTerminal::keepsDataBitsAndParity())
        return;
    QCOMPARE(line.dataBits, shown.dataBits);
    QCOMPARE(line.parity, shown.parity);
}

void TestSerialPort::lineRateReadBack_data()
{
    QTest::addColumn<qint32>("runs");
    QTest::addColumn<qint32>("chosen");

    QTest::newRow("as chosen") << 9600 << 9600;
    QTest::newRow("134, the 134.5 baud setting") << 134 << 134;
    QTest::newRow("a rate without a B constant") << 256000 << 256000;
    QTest::newRow("another rate than the chosen one") << 9600 << 256000;
    QTest::newRow("no device: the chosen rate") << 0 << 256000;
}

// What the device holds is read back, not what was chosen.
void TestSerialPort::lineRateReadBack()
{
    QFETCH(qint32, runs);
    QFETCH(qint32, chosen);
    if (runs == 0) {
        QCOMPARE(LineRate::of(NoHandle, chosen), double(chosen));
        return;
    }
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QSerialPort device(pty.slavePath());
    QVERIFY2(device.open(QIODevice::ReadWrite), qPrintable(device.errorString()));
    QVERIFY(device.setBaudRate(runs));

    QCOMPARE(LineRate::of(device.handle(), chosen), double(runs));
}

void TestSerialPort::rateDifference_data()
{
    QTest::addColumn<double>("actual");
    QTest::addColumn<double>("chosen");
    QTest::addColumn<bool>("differs");

    // The divisors of a 16550 at 115200/n, and of an FTDI adapter at 24 MHz/n.
    QTest::newRow("134.5 baud chosen as 134") << 134.5 << 134.0 << false;
    QTest::newRow("16550, 110: 115200/1047") << 115200.0 / 1047 << 110.0 << false;
    QTest::newRow("16550, 134: 115200/860") << 115200.0 / 860 << 134.0 << false;
    QTest::newRow("FTDI, 256000: 24 MHz/94") << 24e6 / 94 << 256000.0 << false;
    QTest::newRow("16550, 56000: 115200/2") << 57600.0 << 56000.0 << true;
    QTest::newRow("16550, 76800: 115200/2") << 57600.0 << 76800.0 << true;
    QTest::newRow("out of range, the old rate kept") << 9600.0 << 256000.0 << true;
}

void TestSerialPort::rateDifference()
{
    QFETCH(double, actual);
    QFETCH(double, chosen);
    QFETCH(bool, differs);

    QCOMPARE(LineRate::differs(actual, chosen), differs);
}

void TestSerialPort::everyByteValueBothWays_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("signalsArrival");

    QTest::newRow("polling") << int(SerialPort::Polling) << false;
    QTest::newRow("event driven") << int(SerialPort::EventDriven) << true;
}

void TestSerialPort::everyByteValueBothWays()
{
    QFETCH(int, mode);
    QFETCH(bool, signalsArrival);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf(), SerialPort::QueryMode(mode));
    QVERIFY(port.open(QIODevice::ReadWrite));
    QSignalSpy readyRead(&port, &QIODevice::readyRead);
    QVERIFY(port.readAll().isEmpty());

    const QByteArray bytes = everyByteValue();
    QCOMPARE(pty.write(bytes), qint64(bytes.size()));
    QTRY_COMPARE_WITH_TIMEOUT(port.bytesAvailable(), qint64(bytes.size()), TimeoutMs);
    QCOMPARE(port.readAll(), bytes);
    QVERIFY(port.readAll().isEmpty());
    QCOMPARE(!readyRead.isEmpty(), signalsArrival);

    QCOMPARE(port.write(bytes), qint64(bytes.size()));
    QCOMPARE(pty.read(bytes.size()), bytes);
}

void TestSerialPort::writesReachTheDriverAtOnce_data()
{
    QTest::addColumn<bool>("driverFull");
    QTest::addColumn<int>("size");
    QTest::newRow("a message, nothing queued") << false << 16;
    QTest::newRow("a message behind bytes the driver has not taken") << true << 16;
    QTest::newRow("a block, nothing queued") << false << FloodChunkSize;
    QTest::newRow("a block behind bytes the driver has not taken") << true << FloodChunkSize;
}

// With nothing queued, write() hands the bytes to the driver before it returns, without a turn of
// the event loop; behind bytes the driver has not taken they wait, and all arrive in order.
void TestSerialPort::writesReachTheDriverAtOnce()
{
    QFETCH(bool, driverFull);
    QFETCH(int, size);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf(), SerialPort::EventDriven);
    QVERIFY(port.open(QIODevice::ReadWrite));

    QByteArray sent;
    while (driverFull && port.bytesToWrite() == 0 && sent.size() < SerialPort::WriteCapacity) {
        const QByteArray chunk(FloodChunkSize, char('a' + sent.size() / FloodChunkSize % 26));
        QCOMPARE(port.write(chunk), qint64(chunk.size()));
        sent += chunk;
    }
    const qint64 queued = port.bytesToWrite();
    QCOMPARE(queued > 0, driverFull);
    QByteArray message(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        message[i] = char(i % ByteValues);
    QCOMPARE(port.write(message), qint64(size));
    QCOMPARE(port.bytesToWrite(), driverFull ? queued + size : 0);
    sent += message;
    QCOMPARE(pty.read(sent.size()), sent);
}

void TestSerialPort::closeSendsWhatIsWaiting()
{
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf());
    QVERIFY(port.open(QIODevice::ReadWrite));

    const QByteArray bytes = everyByteValue();
    QCOMPARE(port.write(bytes), qint64(bytes.size()));
    port.close();
    QCOMPARE(pty.read(bytes.size()), bytes);
}

void TestSerialPort::closeDrainsWithinItsLimit_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<bool>("sending");
    QTest::addColumn<bool>("allArrive");
    QTest::newRow("device takes everything at once")
        << int(SerialPort::WriteCapacity) << 0 << false << true;
    // What it sends fills the port's read buffer at once, and must not cut the wait short.
    QTest::newRow("device takes everything at once while it sends")
        << int(SerialPort::WriteCapacity) << 0 << true << true;
    // 12.8 kB/s: not even half of the queue in the time closing waits.
    QTest::newRow("device reads slowly") << 128 << 0 << false << false;
    QTest::newRow("device reads nothing until closed")
        << int(SerialPort::WriteCapacity) << 2 * SerialPort::DrainLimitMs << false << false;
}

// Closing gives what waits for the device a bounded time to go out; what is still left is
// dropped and counted, so that what arrived and what was counted add up to what was accepted.
void TestSerialPort::closeDrainsWithinItsLimit()
{
    QFETCH(int, chunkSize);
    QFETCH(int, quietMs);
    QFETCH(bool, sending);
    QFETCH(bool, allArrive);
    QTemporaryDir directory;
    PtyLine line(QStringLiteral("COM1"), directory.path());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    SerialPort::setDeviceDirectory(directory.path());
    SerialPort port(QStringLiteral("COM1"), settingsOf());
    QVERIFY(port.open(QIODevice::ReadWrite));
    QByteArray payload(SerialPort::WriteCapacity, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7 + i / 251) % 256);
    const qint64 accepted = port.write(payload);
    QCOMPARE(accepted, qint64(payload.size()));

    PacedReader device(line.takeMaster(), chunkSize, quietMs, sending);
    MessageLog log;
    QElapsedTimer clock;
    clock.start();
    port.close();
    const qint64 closeMs = clock.elapsed();
    const QStringList warnings = log.matching(QStringLiteral("dropped at close"));
    const qint64 dropped = warnings.isEmpty() ? 0 : countIn(warnings.first());
    const QByteArray arrived = device.finish();
    qInfo("close took %lld ms; %lld bytes arrived, %lld dropped, of %lld accepted", closeMs,
          qint64(arrived.size()), dropped, accepted);
    QVERIFY(warnings.size() <= 1);
    QCOMPARE(arrived.size() + dropped, accepted);
    QCOMPARE(arrived, payload.left(arrived.size()));
    QCOMPARE(dropped == 0, allArrive);
    QVERIFY(closeMs < 2 * SerialPort::DrainLimitMs);
}

enum class Obstacle {
    Missing,
    Directory,
    RegularFile,
    NotATerminal,
    HeldUnderItsOwnName,
    Unplugged,
    Unreadable,
    NotUnlocked,
    // Met as the user nobody would meet them:
    RootOnly,
    DialoutGroup
};

// Who owns the device and may do what with it, for the obstacles that set it.
struct DeviceAccess
{
    const char *group;
    mode_t mode;
};

DeviceAccess deviceAccessFor(Obstacle obstacle)
{
    return obstacle == Obstacle::RootOnly ? DeviceAccess{"root", 0600}
                                          : DeviceAccess{"dialout", 0660};
}

bool isMetAsNobody(Obstacle obstacle)
{
    return obstacle == Obstacle::RootOnly || obstacle == Obstacle::DialoutGroup;
}

// Only the owner root keeps what it had; the group is one of the machine's own.
bool giveDevice(const QString &path, const QString &directory, const DeviceAccess &access)
{
    const group *entry = ::getgrnam(access.group);
    const QByteArray file = QFile::encodeName(path);
    return entry != nullptr && ::chown(file.constData(), 0, entry->gr_gid) == 0 &&
           ::chmod(file.constData(), access.mode) == 0 &&
           ::chmod(QFile::encodeName(directory).constData(), 0755) == 0;
}

QString groupOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    const group *entry = ::getgrgid(info.st_gid);
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(info.st_gid);
}

void TestSerialPort::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no such device") << "COM5" << Obstacle::Missing << DoesNotExist;
    QTest::newRow("a directory") << "COM2" << Obstacle::Directory << NotASerialDevice;
    QTest::newRow("a regular file") << "COM2" << Obstacle::RegularFile << NotASerialDevice;
    QTest::newRow("not a terminal") << "/dev/null" << Obstacle::NotATerminal << NotASerialDevice;
    // Each open of it makes a new terminal: it would "open", and carry nothing anywhere.
    QTest::newRow("the pseudo-terminal master")
        << "/dev/ptmx" << Obstacle::NotATerminal << PseudoTerminalMaster;
    QTest::newRow("the pseudo-terminal master of devpts")
        << "/dev/pts/ptmx" << Obstacle::NotATerminal << PseudoTerminalMaster;
    QTest::newRow("held under the device's own name")
        << "COM1" << Obstacle::HeldUnderItsOwnName << HeldByAnotherProgram;
    QTest::newRow("alias of an unplugged adapter") << "COM1" << Obstacle::Unplugged << DoesNotExist;
    // No one but root gets past mode 0, and the group gives no one more: joining it would not help.
    QTest::newRow("a terminal we may not open")
        << "COM1" << Obstacle::Unreadable << OnlyRoot.arg(QStringLiteral("0000"));
    QTest::newRow("a device root keeps to itself, root:root 0600")
        << "COM1" << Obstacle::RootOnly
        << OnlyRoot.arg(QStringLiteral("0600")).replace(QStringLiteral("<group>"), "root");
    QTest::newRow("a device of the group dialout, root:dialout 0660")
        << "COM1" << Obstacle::DialoutGroup << PermissionDenied;
    // EIO, which a ttyS name without a UART behind it answers too.
    QTest::newRow("a terminal not yet unlocked") << "COM1" << Obstacle::NotUnlocked << DoesNotExist;
}

// The port says why it did not open, on the terminal too, in the same words, with file
// permissions binding as they bind any user who is not root.
void TestSerialPort::openFailures()
{
    QFETCH(QString, name);
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, reason);
    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    const QDir directory(devices.path());
    SerialPort::setDeviceDirectory(devices.path());
    // The machine's first port works, so that a name falling back to it opens.
    PseudoTerminal machinePort(QStringLiteral("ttyS0"), devices.path());
    QVERIFY2(machinePort.isOpen(), qPrintable(machinePort.errorString()));
    QSerialPort holder(machinePort.slavePath());
    const int locked = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const auto closeLocked = qScopeGuard([locked] { ::close(locked); });
    QVERIFY(locked >= 0);
    if (obstacle == Obstacle::Directory)
        QVERIFY(directory.mkdir(name));
    if (obstacle == Obstacle::RegularFile) {
        QFile file(directory.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a device") > 0);
    }
    if (obstacle == Obstacle::HeldUnderItsOwnName)
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    if (obstacle == Obstacle::Unplugged)
        QVERIFY(
            QFile::link(directory.filePath(QStringLiteral("ttyUSB0")), directory.filePath(name)));
    if (obstacle == Obstacle::Unreadable)
        QVERIFY(::chmod(QFile::encodeName(machinePort.slavePath()).constData(), 0) == 0);
    if (obstacle == Obstacle::NotUnlocked)
        QVERIFY(QFile::link(QString::fromLocal8Bit(::ptsname(locked)), directory.filePath(name)));
    if (isMetAsNobody(obstacle))
        QVERIFY(giveDevice(machinePort.slavePath(), devices.path(), deviceAccessFor(obstacle)));
    reason.replace(QStringLiteral("<group>"), groupOf(machinePort.slavePath()));

    SerialPort port(name, settingsOf());
    MessageLog log;
    {
        PermissionsEnforced asAnyUser(isMetAsNobody(obstacle) ? "nobody" : nullptr);
        QVERIFY(asAnyUser.isValid());
        QVERIFY(!port.open(QIODevice::ReadWrite));
    }
    QVERIFY(!port.isOpen());
    QCOMPARE(port.bytesToWrite(), qint64(0));
    QCOMPARE(port.failureReason(), reason);
    // Told by whoever opened the port, once, with what it does next.
    QVERIFY2(log.text().isEmpty(), qPrintable(log.text()));
}

void TestSerialPort::lockHeldUntilReleased_data()
{
    QTest::addColumn<bool>("byDeletion");

    QTest::newRow("close") << false;
    QTest::newRow("deletion") << true;
}

void TestSerialPort::lockHeldUntilReleased()
{
    QFETCH(bool, byDeletion);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    auto holder = std::make_unique<SerialPort>(pty.name(), settingsOf());
    QVERIFY(holder->open(QIODevice::ReadWrite));

    SerialPort refused(pty.name(), settingsOf());
    QVERIFY(!refused.open(QIODevice::ReadWrite));

    if (byDeletion)
        holder.reset();
    else
        holder->close();
    SerialPort next(pty.name(), settingsOf());
    QVERIFY(next.open(QIODevice::ReadWrite));
    QCOMPARE(next.write("x"), qint64(1));
    QCOMPARE(pty.read(1), QByteArray("x"));
}

void TestSerialPort::anotherProgramsHold_data()
{
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<Owner>("owner");
    // Why the port is refused; empty where it opens.
    QTest::addColumn<QString>("reason");
    // What the port says once of a hold that it took over; empty where it says nothing.
    QTest::addColumn<QString>("notice");

    const QString none;
    QTest::newRow("exclusive mode") << Hold::ExclusiveMode << Owner::Live << HeldByPerl << none;
    QTest::newRow("flock() of a live process") << Hold::Flock << Owner::Live << HeldByPerl << none;
    // Killed, the process leaves its lock file behind, which the next open takes over.
    QTest::newRow("text lock, live process")
        << Hold::TextLock << Owner::Live << HeldBySleep << TookOverLockFile;
    QTest::newRow("binary lock, live process")
        << Hold::BinaryLock << Owner::Live << HeldBySleep << TookOverLockFile;
    QTest::newRow("Qt's lock, live process")
        << Hold::QtLock << Owner::Live << HeldBySleep << TookOverLockFile;
    // The pid names another program now, one that does not have the device open.
    QTest::newRow("text lock, live process without the device")
        << Hold::TextLock << Owner::LiveWithoutDevice << none << TookOverFromLiveProcess;
    QTest::newRow("Qt's lock, live process without the device")
        << Hold::QtLock << Owner::LiveWithoutDevice << none << TookOverFromLiveProcess;
    // A program that has just written its lock file may not have opened the device yet.
    QTest::newRow("text lock just written, live process without the device")
        << Hold::FreshTextLock << Owner::LiveWithoutDevice << HeldBySleep << TookOverLockFile;
    // What we may not look into may hold the device.
    QTest::newRow("text lock, another user's live process")
        << Hold::TextLock << Owner::OtherUser << HeldBySleep << TookOverLockFile;
    QTest::newRow("text lock, dead process")
        << Hold::TextLock << Owner::Dead << none << TookOverLockFile;
    QTest::newRow("binary lock, dead process")
        << Hold::BinaryLock << Owner::Dead << none << TookOverLockFile;
    QTest::newRow("Qt's lock, dead process")
        << Hold::QtLock << Owner::Dead << none << TookOverLockFile;
    // QtSerialPort judges the locks of its own process by itself.
    QTest::newRow("text lock, this process")
        << Hold::TextLock << Owner::ThisProcess << none << none;
    // kill() takes pid 0 for the caller's own process group, which always lives.
    QTest::newRow("text lock naming pid 0") << Hold::TextLock << Owner::NoProcess << none << none;
    QTest::newRow("lock holding no number")
        << Hold::GarbageLock << Owner::NoProcess << none << none;
    // Young, QtSerialPort keeps to it, and would say only that it could not lock the device.
    QTest::newRow("lock holding no number, just written")
        << Hold::FreshGarbageLock << Owner::NoProcess << NamesNoProcess << none;
    QTest::newRow("empty lock, just written")
        << Hold::FreshEmptyLock << Owner::NoProcess << EmptyLockFile << none;
    // Anyone may put these at the name: the FIFO would keep the open waiting for ever.
    QTest::newRow("a FIFO at the lock file's name")
        << Hold::Fifo << Owner::NoProcess << NotALockFile.arg(QStringLiteral("a FIFO")) << none;
    QTest::newRow("a symbolic link at the lock file's name")
        << Hold::Symlink << Owner::NoProcess << NotALockFile.arg(QStringLiteral("a symbolic link"))
        << none;
}

// QtSerialPort alone lets root through exclusive mode and deletes lock files
// that it did not write; a device that another program holds must be refused
// all the same, with its lock file left alone, and open once that program lets go.
void TestSerialPort::anotherProgramsHold()
{
    QFETCH(Hold, hold);
    QFETCH(Owner, owner);
    QFETCH(QString, reason);
    QFETCH(QString, notice);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    if (hold >= Hold::TextLock && !UucpLock::canWrite())
        QSKIP("the lock directory is not writable");
    if (owner == Owner::OtherUser && ::geteuid() != 0)
        QSKIP("only root starts a process as another user");
    ForeignHold holder(pty, hold, owner);
    if (holder.lockNameTaken())
        QSKIP(qPrintable(holder.lockPath() + " is taken already"));
    QVERIFY2(holder.errorString().isEmpty(), qPrintable(holder.errorString()));

    const auto filledIn = [&holder](QString text) {
        text.replace(QStringLiteral("<lock>"), holder.lockPath());
        return text.contains(QLatin1String("%1")) ? text.arg(holder.holderPid()) : text;
    };

    if (!reason.isEmpty()) {
        SerialPort port(pty.name(), settingsOf());
        MessageLog log;
        bool opened = false;
        {
            const FifoRelease release(holder.lockPath());
            std::optional<PermissionsEnforced> asAnyUser;
            std::optional<PtraceLowered> unseen;
            if (owner == Owner::OtherUser) {
                QVERIFY(asAnyUser.emplace().isValid());
                QVERIFY(unseen.emplace().isValid());
            }
            opened = port.open(QIODevice::ReadWrite);
            QVERIFY2(!release.wasNeeded(), "the open waited on the FIFO at the lock file's name");
        }
        QVERIFY(!opened);
        QVERIFY(!port.isOpen());
        QCOMPARE(port.failureReason(), filledIn(reason));
        QVERIFY2(log.text().isEmpty(), qPrintable(log.text()));
        QVERIFY(hold < Hold::TextLock || holder.lockStands());
        QCOMPARE(holder.lockContent(), holder.writtenContent());
        holder.letGo();
    }

    SerialPort port(pty.name(), settingsOf());
    MessageLog log;
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.failureReason()));
    QCOMPARE(port.write("x"), qint64(1));
    QCOMPARE(pty.read(1), QByteArray("x"));
    if (!notice.isEmpty())
        QVERIFY2(log.matching(filledIn(notice)).size() == 1, qPrintable(log.text()));
    else
        QVERIFY2(log.text().isEmpty(), qPrintable(log.text()));
}

// A program killed with the device in exclusive mode leaves the flag on a pseudo-terminal whose
// master lives on, as a VM's does. No process holds the device: the flag is cleared, said once.
void TestSerialPort::exclusiveModeLeftBehind()
{
    if (::geteuid() != 0)
        QSKIP("only root opens a terminal in exclusive mode");
    QTemporaryDir directory;
    PtyLine line(QStringLiteral("COM1"), directory.path());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    line.releaseSlave();
    const int killed = ::open(QFile::encodeName(line.slavePath()).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(killed >= 0);
    QCOMPARE(::ioctl(killed, TIOCEXCL), 0);
    ::close(killed);

    SerialPort::setDeviceDirectory(directory.path());
    MessageLog log;
    SerialPort port(QStringLiteral("COM1"), settingsOf());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.failureReason()));
    QVERIFY2(log.matching(ClearedExclusiveMode).size() == 1, qPrintable(log.text()));
    QCOMPARE(port.write("x"), qint64(1));
    QTRY_COMPARE(port.bytesToWrite(), qint64(0));
    char received = 0;
    const ssize_t got = ::read(line.masterFd(), &received, 1);
    QVERIFY2(got == 1, qPrintable(qt_error_string(errno)));
    QCOMPARE(received, 'x');
}

void TestSerialPort::deviceGoneWhileOpen_data()
{
    QTest::addColumn<bool>("writing");

    QTest::newRow("idle") << false;
    QTest::newRow("written to every poll") << true;
}

void TestSerialPort::deviceGoneWhileOpen()
{
    QFETCH(bool, writing);
    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    SerialPort::setDeviceDirectory(devices.path());
    auto pty = std::make_unique<PseudoTerminal>(QStringLiteral("COM1"), devices.path());
    QVERIFY2(pty->isOpen(), qPrintable(pty->errorString()));
    SerialPort port(pty->name(), settingsOf());
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QByteArray bytes = everyByteValue();
    QTimer writer;
    writer.setInterval(PollIntervalMs);
    connect(&writer, &QTimer::timeout, &port, [&] { port.write(bytes); });
    if (writing)
        writer.start();

    qint64 cpuMs = 0;
    QString messages;
    int messageCount = 0;
    {
        MessageLog log;
        pty->closeMaster();
        const qint64 cpuBefore = cpuTimeMs();
        QTest::qWait(IdleMeasureMs);
        cpuMs = cpuTimeMs() - cpuBefore;
        writer.stop();
        QVERIFY(port.isOpen());
        QVERIFY(port.readAll().isEmpty());
        QCOMPARE(port.bytesToWrite(), qint64(0));
        for (int i = 0; i < NotOpenWrites; ++i)
            port.write(bytes);
        messages = log.text();
        messageCount = log.count();
    }
    qInfo("CPU time over %d ms of event loop with the device gone: %lld ms", IdleMeasureMs, cpuMs);
    QVERIFY2(cpuMs < CpuBoundMs, qPrintable(QString::number(cpuMs)));
    QVERIFY2(messageCount <= 1, qPrintable(messages));

    port.close();
    QVERIFY(!port.isOpen());
    pty = std::make_unique<PseudoTerminal>(QStringLiteral("COM1"), devices.path());
    QVERIFY2(pty->isOpen(), qPrintable(pty->errorString()));
    SerialPort fresh(pty->name(), settingsOf());
    QVERIFY(fresh.open(QIODevice::ReadWrite));
    QCOMPARE(fresh.write(bytes), qint64(bytes.size()));
    QCOMPARE(pty->read(bytes.size()), bytes);
}

void TestSerialPort::floodingADeviceThatDoesNotRead()
{
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf());
    QVERIFY(port.open(QIODevice::ReadWrite));

    MessageLog log;
    QByteArray accepted;
    const qint64 mostWaiting = flood(port, &accepted);
    qInfo("flood: %lld of %d bytes accepted, at most %lld waiting", qint64(accepted.size()),
          FloodChunks * FloodChunkSize, mostWaiting);
    QVERIFY(mostWaiting <= SerialPort::WriteCapacity);
    QVERIFY(accepted.size() < FloodChunks * FloodChunkSize);
    QVERIFY2(log.count() == 1, qPrintable(log.text()));

    // The device catches up: it gets exactly what was accepted, in order.
    QCOMPARE(pty.read(accepted.size()), accepted);
    QTRY_COMPARE_WITH_TIMEOUT(port.bytesToWrite(), qint64(0), TimeoutMs);
    QVERIFY(pty.readAvailable().isEmpty());

    accepted.clear();
    QVERIFY(flood(port, &accepted) <= SerialPort::WriteCapacity);
    QVERIFY2(log.count() == 2, qPrintable(log.text()));
}

enum class NotOpen { NeverOpened, FailedToOpen, Closed };

void TestSerialPort::writeToPortNotOpen_data()
{
    QTest::addColumn<NotOpen>("state");

    QTest::newRow("never opened") << NotOpen::NeverOpened;
    QTest::newRow("failed to open") << NotOpen::FailedToOpen;
    QTest::newRow("closed") << NotOpen::Closed;
}

void TestSerialPort::writeToPortNotOpen()
{
    QFETCH(NotOpen, state);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(state == NotOpen::FailedToOpen ? QStringLiteral("COM7") : pty.name(),
                    settingsOf());
    if (state == NotOpen::FailedToOpen)
        QVERIFY(!port.open(QIODevice::ReadWrite));
    if (state == NotOpen::Closed) {
        QVERIFY(port.open(QIODevice::ReadWrite));
        port.close();
    }

    const QByteArray bytes = everyByteValue();
    MessageLog log;
    for (int i = 0; i < NotOpenWrites; ++i) {
        QCOMPARE(port.write(bytes), qint64(-1));
        QCOMPARE(port.write(bytes.constData(), bytes.size()), qint64(-1));
        QCOMPARE(port.write("text"), qint64(-1));
    }
    QVERIFY(!port.flush());
    QVERIFY2(log.count() == 0, qPrintable(log.text()));
    QVERIFY(pty.read(1, PollIntervalMs).isEmpty());
}

// Bytes the line lost before they could be read are told once when an episode starts, with its
// count, and again only after bytes have come without new losses.
void TestSerialPort::lineLossesToldOncePerEpisode()
{
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    madeUpOverruns = 0;
    auto realCounts = qScopeGuard([] { madeUpOverruns = -1; });
    SerialPort port(pty.name(), settingsOf(), SerialPort::EventDriven);
    QVERIFY(port.open(QIODevice::ReadWrite));
    MessageLog log;
    const QList<int> counts = {0, 5, 9, 9, 12};
    const QList<int> toldSoFar = {0, 1, 1, 1, 2};
    for (int i = 0; i < counts.size(); ++i) {
        madeUpOverruns = counts[i];
        QCOMPARE(pty.write("x"), qint64(1));
        QTRY_COMPARE_WITH_TIMEOUT(port.bytesAvailable(), qint64(1), TimeoutMs);
        QCOMPARE(port.readAll(), QByteArray("x"));
        QCOMPARE(log.matching(QStringLiteral("overrun")).size(), toldSoFar[i]);
    }
    const QStringList told = log.matching(QStringLiteral("overrun"));
    QVERIFY2(told.first().contains(QStringLiteral("lost 5 bytes")), qPrintable(told.first()));
    QVERIFY2(told.last().contains(QStringLiteral("lost 3 bytes")), qPrintable(told.last()));
}

void TestSerialPort::modemLinesOnADeviceWithout_data()
{
    QTest::addColumn<int>("dtr");
    QTest::addColumn<int>("rts");
    // What the one warning names; empty where none may come.
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("hangsUpOnClose");

    QTest::newRow("as opened") << int(LINE_AS_OPENED) << int(LINE_AS_OPENED) << QString() << true;
    QTest::newRow("DTR off") << int(LINE_OFF) << int(LINE_AS_OPENED) << "DTR off" << false;
    QTest::newRow("DTR on") << int(LINE_ON) << int(LINE_AS_OPENED) << "DTR on" << true;
    QTest::newRow("RTS off") << int(LINE_AS_OPENED) << int(LINE_OFF) << "RTS off" << true;
    QTest::newRow("RTS on") << int(LINE_AS_OPENED) << int(LINE_ON) << "RTS on" << true;
    QTest::newRow("DTR off, RTS on: one warning for both")
        << int(LINE_OFF) << int(LINE_ON) << "DTR off and RTS on" << false;
}

// A pseudo-terminal has no modem lines: asked for them, the port says so once and opens without
// them, carrying every byte as ever. Kept low, DTR is not left to the close's hang-up, which a
// port that opened this device would otherwise find set.
void TestSerialPort::modemLinesOnADeviceWithout()
{
    QFETCH(int, dtr);
    QFETCH(int, rts);
    QFETCH(QString, refused);
    QFETCH(bool, hangsUpOnClose);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(pty.setHangUpOnClose(true));
    SerialPort::setDeviceDirectory(pty.directory());
    PortSettings settings = settingsOf();
    settings.DataTerminalReady = dtr;
    settings.RequestToSend = rts;
    SerialPort port(pty.name(), settings, SerialPort::EventDriven);

    MessageLog log;
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QString warnings = log.text();
    QCOMPARE(pty.hangsUpOnClose(), hangsUpOnClose);
    const QByteArray bytes = everyByteValue();
    QCOMPARE(pty.write(bytes), qint64(bytes.size()));
    QTRY_COMPARE_WITH_TIMEOUT(port.bytesAvailable(), qint64(bytes.size()), TimeoutMs);
    QCOMPARE(port.readAll(), bytes);
    QCOMPARE(port.write(bytes), qint64(bytes.size()));
    QCOMPARE(pty.read(bytes.size()), bytes);
    port.close();
    QCOMPARE(pty.hangsUpOnClose(), hangsUpOnClose);

    if (refused.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
        return;
    }
    QCOMPARE(log.matching(QStringLiteral("modem lines")).size(), 1);
    QVERIFY2(warnings.contains(QStringLiteral("refused %1 (").arg(refused)), qPrintable(warnings));
    QVERIFY2(warnings.contains(QStringLiteral("the port opens without them")),
             qPrintable(warnings));
}

enum class BreakEnd { ByItself, PortClosed, AnotherBreak };
Q_DECLARE_METATYPE(BreakEnd)

void TestSerialPort::breakHoldsWhatIsWrittenMeanwhile_data()
{
    QTest::addColumn<BreakEnd>("end");

    QTest::newRow("the break ends by itself") << BreakEnd::ByItself;
    QTest::newRow("the port closed during the break") << BreakEnd::PortClosed;
    QTest::newRow("a second break during the first") << BreakEnd::AnotherBreak;
}

// Bytes given while the line is in break would be lost in it: they wait for its end, in order,
// while the event loop runs on. A pseudo-terminal takes the break without a trace, so what is
// seen here is the port's holding; the QEMU lane shows the break on a UART.
void TestSerialPort::breakHoldsWhatIsWrittenMeanwhile()
{
    QFETCH(BreakEnd, end);
    // Long enough that no busy machine lets it pass while the test looks.
    constexpr int BreakMs = 3000;
    constexpr int LookMs = 300;
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf(), SerialPort::EventDriven);
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QByteArray before("before the break");
    QCOMPARE(port.write(before), qint64(before.size()));
    QCOMPARE(pty.read(before.size()), before);

    MessageLog log;
    QCOMPARE(port.sendBreak(BreakMs), QString());
    const QByteArray bytes = everyByteValue();
    QCOMPARE(port.write(bytes.left(ByteValues)), qint64(ByteValues));
    QCOMPARE(port.bytesToWrite(), qint64(ByteValues));
    QVERIFY(pty.read(1, LookMs).isEmpty());
    if (end == BreakEnd::AnotherBreak)
        QCOMPARE(port.sendBreak(BreakMs), QString());
    QCOMPARE(port.write(bytes.mid(ByteValues)), qint64(bytes.size() - ByteValues));
    QCOMPARE(port.bytesToWrite(), qint64(bytes.size()));
    QCOMPARE(port.writeRoom(), SerialPort::WriteCapacity - bytes.size());
    QVERIFY(pty.read(1, LookMs).isEmpty());
    if (end == BreakEnd::PortClosed)
        port.close();
    QCOMPARE(pty.read(bytes.size(), 3 * BreakMs), bytes);
    QVERIFY2(log.count() == 0, qPrintable(log.text()));
}

void TestSerialPort::breakOnAPortNotOpen()
{
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf());
    QCOMPARE(port.sendBreak(250), QStringLiteral("the device is not open"));
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.close();
    QCOMPARE(port.sendBreak(250), QStringLiteral("the device is not open"));
}

// Linux fails a break whose wait for the output to drain a signal interrupts with EINTR, even
// where the handler asks for calls to be restarted: a program whose timers signal often would
// lose breaks now and then. A pseudo-terminal takes the same path as a UART.
void TestSerialPort::breaksThroughASignalStorm()
{
    constexpr int Breaks = 20000;
    constexpr auto StormPause = std::chrono::microseconds(100);
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    SerialPort::setDeviceDirectory(pty.directory());
    SerialPort port(pty.name(), settingsOf());
    QVERIFY(port.open(QIODevice::ReadWrite));

    struct sigaction handled = {};
    struct sigaction previous = {};
    handled.sa_handler = [](int) {};
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    QCOMPARE(::sigaction(SIGUSR2, &handled, &previous), 0);
    std::atomic<bool> stormy{true};
    const pthread_t target = ::pthread_self();
    std::thread storm([&stormy, target, StormPause] {
        while (stormy) {
            ::pthread_kill(target, SIGUSR2);
            std::this_thread::sleep_for(StormPause);
        }
    });
    const auto calm = qScopeGuard([&] {
        stormy = false;
        storm.join();
        ::sigaction(SIGUSR2, &previous, nullptr);
    });

    MessageLog log;
    QStringList refused;
    for (int i = 0; i < Breaks; ++i) {
        const QString why = port.sendBreak(0);
        if (!why.isEmpty())
            refused << why;
        while (port.isInBreak())
            QCoreApplication::processEvents();
    }
    const QString told =
        QStringLiteral("%1 breaks refused: %2").arg(refused.size()).arg(refused.value(0));
    QVERIFY2(refused.isEmpty(), qPrintable(told));
    QVERIFY2(log.count() == 0, qPrintable(log.text()));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
