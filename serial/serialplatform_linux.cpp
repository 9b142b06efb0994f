#include "serialplatform.h"
#include "systemtext.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace SerialPlatform {

namespace {

const char DefaultDeviceDirectory[] = "/dev";
constexpr int NoWaitMs = 0;

// /var/lock is where QtSerialPort and most serial programs write; on some
// systems it is not a link to /run/lock, where the others write.
const char *const LockDirectories[] = {"/var/lock", "/run/lock"};
const char DevicePrefix[] = "/dev/";
const char LockFilePrefix[] = "LCK..";
// The first line carries the pid in every format; Qt adds more lines after it.
constexpr qint64 LockFileReadLimit = 128;
// A lock file younger than this may be one that a program is still taking the device with: not
// filled in yet, or filled in before the device is open. QtSerialPort waits as long before it
// takes a lock file that it cannot read as stale.
constexpr qint64 LockSettleSeconds = 30;
// A signal that comes while Linux waits for the output to drain fails a break request.
constexpr int BreakAttempts = 8;

// Debian gives its serial devices to the group dialout, and a new group counts from the next
// login on.
const char PermissionDenied[] = "permission denied: add yourself to the %1 group with "
                                "`sudo adduser $USER %1`, then log in again";
const char DialoutGroup[] = "dialout";
const char OnlyOwner[] = "permission denied: only %1 may open it (%1:%2 %3)";
const char HeldByAnotherProgram[] = "held by another program";
const char NotASerialDevice[] = "not a serial device";
const char DoesNotExist[] = "does not exist";
// Without a holder to name, a flag that outlived its program is the likely cause, and only
// something that closes the device for good, or root, clears it.
const char HeldByNoneWeSee[] =
    "held by another program: it is in exclusive mode and no process that we may look into has "
    "it open; if no program uses it, one that ended left it so: replug it or reopen its far "
    "end, or open it once as root, which clears the flag";
const char PseudoTerminalMaster[] =
    "a pseudo-terminal master, which opens a new terminal that nothing else reaches: give the "
    "/dev/pts/N of the terminal instead";
const char ClearedExclusiveMode[] =
    "cleared the exclusive mode that a program which has ended left on the device";
const char NotALockFile[] = "the lock file %1 is %2, not a lock file: remove it";
const char NamesNoProcess[] =
    "the lock file %1 names no process: if no program uses the device, remove it";
const char EmptyLockFile[] = "the lock file %1 is empty, as a program leaves it while it takes "
                             "the device: if none uses it, remove it";
const char TookOverLockFile[] = "took over the lock file %1 of %2, %3";
const char LockFileInTheWay[] =
    "the lock file %1 of %2, %3, is in the way, and only its owner or root may remove it";
const char HasEnded[] = "which has ended";
const char LivesWithoutTheDevice[] = "which lives but does not have the device open";
// /dev/ptmx and each devpts instance's ptmx.
constexpr unsigned PtmxMajor = 5;
constexpr unsigned PtmxMinor = 2;
const char ProcLocks[] = "/proc/locks";

QString &deviceDirectory()
{
    static QString directory = QString::fromLatin1(DefaultDeviceDirectory);
    return directory;
}

// The UUCP-style lock files of the device, under the name QtSerialPort gives
// them, in each directory where programs look for them.
QStringList lockFilePaths(const QString &deviceFile)
{
    const QString devices = QLatin1String(DevicePrefix);
    QString name = deviceFile.startsWith(devices) ? deviceFile.mid(devices.size()) : deviceFile;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList paths;
    for (const char *directory : LockDirectories)
        paths.append(QStringLiteral("%1/%2%3").arg(QLatin1String(directory),
                                                   QLatin1String(LockFilePrefix), name));
    return paths;
}

// What stands at a lock file's name.
struct LockFile
{
    // Nothing, or nothing that we may read; something that is no file; a file that names a
    // process, one that names none, or one that is empty.
    enum Kind { Missing, NotAFile, Named, Nameless, Empty } kind = Missing;
    pid_t pid = 0;
    // What stands there, where it is no file: "a FIFO".
    QString what;
    bool isFresh = false;
};

QString fileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("no regular file");
}

// The pid that a lock file names: ASCII as most programs write it ("%10d\n"),
// or a binary int as older ones do. A pid is far below 2^24, so a binary one
// always holds a zero byte, which text never does.
pid_t pidIn(const QByteArray &content)
{
    int pid = 0;
    if (content.size() == qsizetype(sizeof pid) && content.contains('\0')) {
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid;
    }
    bool isNumber = false;
    pid = content.split('\n').constFirst().trimmed().toInt(&isNumber);
    return isNumber ? pid : 0;
}

void readLockFile(int file, const struct stat &info, LockFile *lock)
{
    lock->isFresh =
        qAbs(QDateTime::currentSecsSinceEpoch() - qint64(info.st_mtime)) < LockSettleSeconds;
    if (!S_ISREG(info.st_mode)) {
        lock->kind = LockFile::NotAFile;
        lock->what = fileKind(info.st_mode);
        return;
    }
    char buffer[LockFileReadLimit];
    const ssize_t size = ::read(file, buffer, sizeof buffer);
    const QByteArray content(buffer, int(qMax<ssize_t>(size, 0)));
    lock->pid = pidIn(content);
    lock->kind = lock->pid > 0       ? LockFile::Named
                 : content.isEmpty() ? LockFile::Empty
                                     : LockFile::Nameless;
}

// The lock directory is open to every user, who may put anything at the name: a FIFO would keep
// an open to read waiting for a writer for ever, and a link may lead anywhere. Only a regular
// file is read, and nothing is waited for or followed on the way.
LockFile lockFileAt(const QString &path)
{
    LockFile lock;
    const int file = ::open(SystemText::toBytes(path).constData(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (file < 0 && errno == ELOOP) {
        lock.kind = LockFile::NotAFile;
        lock.what = QStringLiteral("a symbolic link");
    }
    if (file < 0)
        return lock;
    struct stat info = {};
    if (::fstat(file, &info) == 0)
        readLockFile(file, info, &lock);
    ::close(file);
    return lock;
}

// A process that has ended but is not yet reaped (state Z) holds nothing any more.
bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) S ...": the name may hold anything, the state follows its last ')'.
    const QByteArray line = stat.readLine();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 1).trimmed().startsWith('Z');
}

// kill() with pid 0 or below signals whole groups and always succeeds, so such
// a pid names no holder. EPERM: the process lives but belongs to someone else.
bool isLiveProcess(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM) && !isZombie(pid);
}

// Whether one of the process's descriptors other than skip is open on the device, where we may
// look into the process.
enum class Reach { Holds, DoesNotHold, Unseen };
Reach reachOf(pid_t pid, const QByteArray &deviceFile, int skip = -1)
{
    const QByteArray directory = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *descriptors = ::opendir(directory.constData());
    if (descriptors == nullptr)
        return Reach::Unseen;
    Reach reach = Reach::DoesNotHold;
    char target[PATH_MAX];
    while (reach == Reach::DoesNotHold) {
        const dirent *entry = ::readdir(descriptors);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == skip)
            continue;
        const ssize_t size =
            ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
        // A descriptor closed since the list was read is on nothing.
        if (size < 0 && errno != ENOENT)
            reach = Reach::Unseen;
        if (size == deviceFile.size() && std::memcmp(target, deviceFile.constData(), size) == 0)
            reach = Reach::Holds;
    }
    ::closedir(descriptors);
    return reach;
}

bool holdsDevice(pid_t pid, const QByteArray &deviceFile, int skip = -1)
{
    return reachOf(pid, deviceFile, skip) == Reach::Holds;
}

// Another part of this very program may hold the device, with exclusive mode of its own.
bool ownDescriptorsReach(const QString &deviceFile, int probe)
{
    return holdsDevice(::getpid(), SystemText::toBytes(deviceFile), probe);
}

// Exclusive mode does not say who set it. The descriptor tables of the processes that we may
// look into do; our own is left out, as it holds the probe.
pid_t descriptorHolder(const QString &deviceFile)
{
    const QByteArray device = SystemText::toBytes(deviceFile);
    DIR *processes = ::opendir("/proc");
    if (processes == nullptr)
        return 0;
    pid_t holder = 0;
    while (holder == 0) {
        const dirent *entry = ::readdir(processes);
        if (entry == nullptr)
            break;
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end == '\0' && pid > 0 && pid != ::getpid() && holdsDevice(pid_t(pid), device))
            holder = pid_t(pid);
    }
    ::closedir(processes);
    return holder;
}

// The process that holds a flock() on the file, as the kernel lists the locks: "1: FLOCK
// ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF", the numbers of the device in hex.
pid_t flockHolder(const QString &deviceFile)
{
    struct stat info = {};
    QFile locks{QLatin1String(ProcLocks)};
    if (::stat(SystemText::toBytes(deviceFile).constData(), &info) != 0 ||
        !locks.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') +
                            ':' +
                            QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') +
                            ':' + QByteArray::number(quint64(info.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields[1] == "FLOCK" && fields[5] == file)
            return pid_t(fields[4].toInt());
    }
    return 0;
}

// "process 1234 (picocom)", or without the name where /proc does not tell it.
QString processName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? SystemText::fromBytes(comm.readAll().trimmed())
                             : QString();
    if (name.isEmpty())
        return QStringLiteral("process %1").arg(pid);
    return QStringLiteral("process %1 (%2)").arg(pid).arg(name);
}

QString heldBy(pid_t pid)
{
    const QString held = QLatin1String(HeldByAnotherProgram);
    if (pid <= 0 || pid == ::getpid())
        return held;
    return QStringLiteral("%1: %2").arg(held, processName(pid));
}

// A lock file of a process that has ended holds nothing, nor one of a live process that has not
// opened the device: its pid was the pid of a program that crashed, and names another program
// now. One that was just written may be of a program that opens the device next, and one of a
// process that we may not look into may hold it.
bool isObeyed(const LockFile &lock, const QString &deviceFile)
{
    return lock.kind == LockFile::Named && lock.pid != ::getpid() && isLiveProcess(lock.pid) &&
           (lock.isFresh ||
            reachOf(lock.pid, SystemText::toBytes(deviceFile)) != Reach::DoesNotHold);
}

pid_t lockFileHolder(const QString &deviceFile)
{
    for (const QString &path : lockFilePaths(deviceFile)) {
        const LockFile lock = lockFileAt(path);
        if (isObeyed(lock, deviceFile))
            return lock.pid;
    }
    return 0;
}

// Where we may not remove it, QtSerialPort may not either, and the user is told.
QString takeOver(const QString &path, pid_t pid, const char *why, QStringList *notices)
{
    const QString owner = processName(pid);
    if (!QFile::remove(path) && QFile::exists(path))
        return QString::fromLatin1(LockFileInTheWay).arg(path, owner, QLatin1String(why));
    *notices << QString::fromLatin1(TookOverLockFile).arg(path, owner, QLatin1String(why));
    return QString();
}

// A lock file that names no process is left to QtSerialPort, which takes it as stale once it is
// old; a young one may be of a program that is taking the device now.
QString nameless(const LockFile &lock, const QString &path, const char *refusal)
{
    return lock.isFresh ? QString::fromLatin1(refusal).arg(path) : QString();
}

// A lock of this process is QtSerialPort's own, which it judges by itself. A lock that holds
// nothing is removed, so that a crash does not lock the device out, and said once.
QString lockRefusal(const LockFile &lock, const QString &path, const QString &deviceFile,
                    QStringList *notices)
{
    switch (lock.kind) {
    case LockFile::Missing:
        return QString();
    case LockFile::NotAFile:
        return QString::fromLatin1(NotALockFile).arg(path, lock.what);
    case LockFile::Nameless:
        return nameless(lock, path, NamesNoProcess);
    case LockFile::Empty:
        return nameless(lock, path, EmptyLockFile);
    case LockFile::Named:
        break;
    }
    if (lock.pid == ::getpid())
        return QString();
    if (isObeyed(lock, deviceFile))
        return heldBy(lock.pid);
    return takeOver(path, lock.pid, isLiveProcess(lock.pid) ? LivesWithoutTheDevice : HasEnded,
                    notices);
}

QString lockFileRefusal(const QString &deviceFile, QStringList *notices)
{
    for (const QString &path : lockFilePaths(deviceFile)) {
        const QString refusal = lockRefusal(lockFileAt(path), path, deviceFile, notices);
        if (!refusal.isEmpty())
            return refusal;
    }
    return QString();
}

QString heldByFlock(const QString &deviceFile)
{
    const pid_t holder = flockHolder(deviceFile);
    return heldBy(holder > 0 ? holder : descriptorHolder(deviceFile));
}

// No process has the device open but through the probe, so none holds its exclusive mode: a
// pseudo-terminal keeps the flag for as long as its master is open, after a program that set it
// was killed.
QString exclusiveHolder(const QString &deviceFile, int probe, QStringList *notices)
{
    const pid_t holder = descriptorHolder(deviceFile);
    if (holder > 0 || ownDescriptorsReach(deviceFile, probe))
        return heldBy(holder);
    ::ioctl(probe, TIOCNXCL);
    *notices << QLatin1String(ClearedExclusiveMode);
    return QString();
}

// QtSerialPort alone lets root through a terminal's exclusive mode (TIOCEXCL), and takes no
// flock(), which picocom and tio take. Opening a device that is not there, or not a terminal, is
// left to QtSerialPort, and openFailure() says why it failed.
QString probeDevice(const QString &deviceFile, DeviceHold *hold)
{
    const int probe = ::open(SystemText::toBytes(deviceFile).constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    hold->probe = probe;
    if (probe < 0 && errno != EBUSY)
        return QString();
    if (probe < 0) {
        const pid_t holder = descriptorHolder(deviceFile);
        return holder > 0 ? heldBy(holder) : QLatin1String(HeldByNoneWeSee);
    }
    if (::flock(probe, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? heldByFlock(deviceFile) : QString();
    ::flock(probe, LOCK_UN);
    int isExclusive = 0;
    if (::ioctl(probe, TIOCGEXCL, &isExclusive) != 0 || isExclusive == 0)
        return QString();
    return exclusiveHolder(deviceFile, probe, &hold->notices);
}

bool isPseudoTerminalMaster(const QString &deviceFile)
{
    struct stat info = {};
    return ::stat(SystemText::toBytes(deviceFile).constData(), &info) == 0 &&
           S_ISCHR(info.st_mode) && major(info.st_rdev) == PtmxMajor &&
           minor(info.st_rdev) == PtmxMinor;
}

QString ownerName(uid_t user)
{
    const passwd *entry = ::getpwuid(user);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

QString groupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

// Joining the device's group helps only where that group may read and write it, and root's group
// is no group to join for a serial line: otherwise no advice to join one would help.
QString permissionDenied(const QString &deviceFile)
{
    struct stat info = {};
    if (::stat(SystemText::toBytes(deviceFile).constData(), &info) != 0)
        return QString::fromLatin1(PermissionDenied).arg(QLatin1String(DialoutGroup));
    const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
    const QString group = groupName(info.st_gid);
    if (info.st_gid != 0 && (info.st_mode & groupReadWrite) == groupReadWrite)
        return QString::fromLatin1(PermissionDenied).arg(group);
    const QString mode = QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString::fromLatin1(OnlyOwner).arg(ownerName(info.st_uid), group, mode);
}

// EIO is what a ttyS name without a UART behind it answers.
QString reasonFor(int error, const QString &deviceFile)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return permissionDenied(deviceFile);
    case EBUSY:
        return heldBy(descriptorHolder(deviceFile));
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EIO:
        return QLatin1String(DoesNotExist);
    default:
        return QString();
    }
}

// Where "COMn" is found: its alias in the device directory, or the machine's own port n; empty
// for any other name.
QString comPortLocation(const QString &portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]*)$"));
    const QRegularExpressionMatch match = comName.match(portName);
    bool isNumber = false;
    const uint number = match.captured(1).toUInt(&isNumber);
    if (!match.hasMatch() || !isNumber)
        return QString();
    const QDir directory(deviceDirectory());
    const QFileInfo alias(directory.filePath(portName));
    // An alias whose adapter is unplugged still names that adapter, not the
    // machine's own port.
    if (alias.exists() || alias.isSymLink())
        return alias.filePath();
    return directory.filePath(QStringLiteral("ttyS%1").arg(number - 1));
}

// Joined as it is, so that bytes that are not UTF-8 stay the bytes given; QtSerialPort would
// look for a relative path other than "./" and "../" in /dev, and tio, picocom and socat take it
// from the working directory.
QString fromWorkingDirectory(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    char directory[PATH_MAX];
    if (::getcwd(directory, sizeof directory) == nullptr)
        return path;
    QString relative = path;
    while (relative.startsWith(QLatin1String("./")))
        relative.remove(0, 2);
    const QString base = SystemText::fromBytes(QByteArray(directory));
    return base.endsWith(QLatin1Char('/')) ? base + relative : base + QLatin1Char('/') + relative;
}

// QtSerialPort opens a bare name in /dev, where it would not be found; an alias there whose
// adapter is unplugged is still /dev's.
bool isOnlyInWorkingDirectory(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QFileInfo device(QLatin1String(DevicePrefix) + name);
    if (device.exists() || device.isSymLink())
        return false;
    struct stat info = {};
    return ::lstat(SystemText::toBytes(name).constData(), &info) == 0;
}

// Bits in the driver's words, as QtSerialPort sets them: CMSPAR turns odd into mark and even
// into space, and PARODD without PARENB sends no parity bit.
QSerialPort::Parity parityOf(tcflag_t flags)
{
    if ((flags & PARENB) == 0)
        return QSerialPort::NoParity;
    const bool odd = (flags & PARODD) != 0;
    if ((flags & CMSPAR) != 0)
        return odd ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
    return odd ? QSerialPort::OddParity : QSerialPort::EvenParity;
}

QSerialPort::DataBits dataBitsOf(tcflag_t flags)
{
    switch (flags & CSIZE) {
    case CS5:
        return QSerialPort::Data5;
    case CS6:
        return QSerialPort::Data6;
    case CS7:
        return QSerialPort::Data7;
    default:
        return QSerialPort::Data8;
    }
}

QSerialPort::FlowControl flowControlOf(const termios &settings)
{
    if ((settings.c_cflag & CRTSCTS) != 0)
        return QSerialPort::HardwareControl;
    if ((settings.c_iflag & (IXON | IXOFF)) != 0)
        return QSerialPort::SoftwareControl;
    return QSerialPort::NoFlowControl;
}

} // namespace

QString systemLocation(const QString &portName)
{
    if (portName.contains(QLatin1Char('/')))
        return fromWorkingDirectory(portName);
    const QString machinePort = comPortLocation(portName);
    if (!machinePort.isEmpty())
        return machinePort;
    return isOnlyInWorkingDirectory(portName) ? fromWorkingDirectory(portName) : portName;
}

void setDeviceDirectory(const QString &directory)
{
    deviceDirectory() =
        directory.isEmpty() ? QString::fromLatin1(DefaultDeviceDirectory) : directory;
}

// QtSerialPort names its lock file after the path it opens. Opening the device
// itself rather than an alias of it lets programs that reach one device under
// different names see each other's locks.
//
// QtSerialPort passes its name through UTF-8, so a path with other bytes is opened by the name of
// the device it leads to, which is most often plain ASCII.
QString deviceFile(const QString &location)
{
    QByteArray path = SystemText::toBytes(location);
    // A bare name is QtSerialPort's device in /dev, and the lock is taken there too.
    if (!path.startsWith('/'))
        path.prepend(DevicePrefix);
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved) == nullptr)
        return location;
    return SystemText::fromBytes(QByteArray(resolved));
}

// QtSerialPort deletes as stale the lock files that other programs write, and
// would open a device another program is using.
DeviceHold checkDevice(const QString &device)
{
    DeviceHold hold;
    if (isPseudoTerminalMaster(device)) {
        hold.refusal = QLatin1String(PseudoTerminalMaster);
        return hold;
    }
    hold.refusal = lockFileRefusal(device, &hold.notices);
    if (hold.refusal.isEmpty())
        hold.refusal = probeDevice(device, &hold);
    return hold;
}

// Taken on QtSerialPort's own descriptor, the lock lasts exactly as long as the port is open,
// and goes with the process, however it ends.
QString lockDevice(Handle handle, const QString &device)
{
    if (::flock(int(handle), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return QString();
    return heldByFlock(device);
}

QString holderOf(const QString &device)
{
    const QString file = deviceFile(device);
    pid_t holder = flockHolder(file);
    if (holder <= 0)
        holder = lockFileHolder(file);
    if (holder <= 0)
        holder = descriptorHolder(file);
    return holder > 0 ? processName(holder) : QString();
}

// Done on a descriptor of its own while the lock's probe holds the device open, so that this
// close is not the last one, which would hang up the line. QtSerialPort takes the settings it
// restores at close from the device as it finds it, so the flag stays off after it too.
void keepLinesAtClose(const QString &device)
{
    const int descriptor =
        ::open(SystemText::toBytes(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings = {};
    if (descriptor >= 0 && ::tcgetattr(descriptor, &settings) == 0 &&
        (settings.c_cflag & HUPCL) != 0) {
        settings.c_cflag &= ~tcflag_t(HUPCL);
        ::tcsetattr(descriptor, TCSANOW, &settings);
    }
    if (descriptor >= 0)
        ::close(descriptor);
}

// Asked again once QtSerialPort has failed, whose errors run several causes together.
QString openFailure(const QString &device)
{
    const QByteArray path = SystemText::toBytes(device);
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0)
        return reasonFor(errno, device);
    if (!S_ISCHR(info.st_mode))
        return QLatin1String(NotASerialDevice);
    const int probe = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        return reasonFor(errno, device);
    termios settings = {};
    const bool terminal = ::tcgetattr(probe, &settings) == 0;
    const int error = errno;
    ::close(probe);
    if (terminal)
        return QString();
    return error == EIO ? reasonFor(error, device) : QLatin1String(NotASerialDevice);
}

QString setBreak(QSerialPort &port, bool on)
{
    const unsigned long request = on ? TIOCSBRK : TIOCCBRK;
    for (int attempt = 0; attempt < BreakAttempts; ++attempt) {
        if (::ioctl(int(port.handle()), request) == 0)
            return QString();
        if (errno != EINTR)
            break;
    }
    return qt_error_string(errno);
}

void releaseProbe(DeviceHold &hold)
{
    if (hold.probe >= 0)
        ::close(int(hold.probe));
    hold.probe = InvalidHandle;
}

// A driver takes what it can of what tcsetattr() gives it and may still report success: a
// pseudo-terminal on Linux 6 drops PARENB and keeps 8 data bits.
bool readLine(Handle handle, LineSettings *line)
{
    termios settings = {};
    if (::tcgetattr(int(handle), &settings) != 0)
        return false;
    line->dataBits = dataBitsOf(settings.c_cflag);
    line->parity = parityOf(settings.c_cflag);
    // With 5 data bits CSTOPB sends 1.5 stop bits, which QtSerialPort asks for as two.
    line->stopBits = (settings.c_cflag & CSTOPB) != 0 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    line->flowControl = flowControlOf(settings);
    return true;
}

// QtSerialPort opens the device non-blocking: a full driver takes nothing and the caller queues.
qint64 writeAtOnce(Handle handle, const char *data, qint64 size)
{
    ssize_t written;
    do
        written = ::write(int(handle), data, size_t(size));
    while (written < 0 && errno == EINTR);
    return qMax<qint64>(0, written);
}

// QtSerialPort reports a full output queue and a vanished device alike, often
// with a stale errno. Only the descriptor tells them apart: a device that went
// away (an adapter unplugged, a pseudo-terminal's master closed) is hung up.
bool deviceGone(const QSerialPort &port, QSerialPort::SerialPortError)
{
    pollfd probe{int(port.handle()), 0, 0};
    return ::poll(&probe, 1, NoWaitMs) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Linux sends 1.5 stop bits for CSTOPB with 5 data bits, and QtSerialPort
// sets CSTOPB only for two stop bits.
QSerialPort::StopBits longStopBitsWithFiveDataBits()
{
    return QSerialPort::TwoStop;
}

} // namespace SerialPlatform
