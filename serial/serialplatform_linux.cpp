#include "serialplatform.h"
#include "systemtext.h"

#include <QByteArray>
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

// The pid that a lock file names: ASCII as most programs write it ("%10d\n"),
// or a binary int as older ones do. A pid is far below 2^24, so a binary one
// always holds a zero byte, which text never does.
pid_t lockOwner(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = file.read(LockFileReadLimit);
    int pid = 0;
    if (content.size() == qsizetype(sizeof pid) && content.contains('\0')) {
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid;
    }
    bool isNumber = false;
    pid = content.split('\n').constFirst().trimmed().toInt(&isNumber);
    return isNumber ? pid : 0;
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

// Whether one of the process's descriptors other than skip is open on the device.
bool holdsDevice(pid_t pid, const QByteArray &deviceFile, int skip = -1)
{
    const QByteArray directory = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *descriptors = ::opendir(directory.constData());
    if (descriptors == nullptr)
        return false;
    bool holds = false;
    char target[PATH_MAX];
    while (!holds) {
        const dirent *entry = ::readdir(descriptors);
        if (entry == nullptr)
            break;
        if (std::atoi(entry->d_name) == skip)
            continue;
        const ssize_t size =
            ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
        holds = size == deviceFile.size() && std::memcmp(target, deviceFile.constData(), size) == 0;
    }
    ::closedir(descriptors);
    return holds;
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

// A lock file of a process that has ended holds nothing.
pid_t lockFileHolder(const QString &deviceFile)
{
    for (const QString &path : lockFilePaths(deviceFile)) {
        const pid_t owner = lockOwner(path);
        if (owner != ::getpid() && isLiveProcess(owner))
            return owner;
    }
    return 0;
}

// A lock of this process is QtSerialPort's own, which it judges by itself. A lock of a process
// that has ended is no lock: it is removed, so that a crash does not lock the device out, and
// said once; where we may not remove it, QtSerialPort may not either, and the user is told.
QString lockFileRefusal(const QString &deviceFile, QStringList *notices)
{
    for (const QString &path : lockFilePaths(deviceFile)) {
        const pid_t owner = lockOwner(path);
        if (owner == ::getpid() || owner <= 0)
            continue;
        if (isLiveProcess(owner))
            return heldBy(owner);
        if (!QFile::remove(path) && QFile::exists(path))
            return QStringLiteral("the lock file %1 of process %2, which has ended, is in the "
                                  "way, and only its owner or root may remove it")
                .arg(path)
                .arg(owner);
        *notices << QStringLiteral("took over the lock file %1 of process %2, which has ended")
                        .arg(path)
                        .arg(owner);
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

} // namespace

QString systemLocation(const QString &portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]*)$"));
    const QRegularExpressionMatch match = comName.match(portName);
    bool isNumber = false;
    const uint number = match.captured(1).toUInt(&isNumber);
    if (!match.hasMatch() || !isNumber)
        return portName;
    const QDir directory(deviceDirectory());
    const QFileInfo alias(directory.filePath(portName));
    // An alias whose adapter is unplugged still names that adapter, not the
    // machine's own port.
    if (alias.exists() || alias.isSymLink())
        return alias.filePath();
    return directory.filePath(QStringLiteral("ttyS%1").arg(number - 1));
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
    const QByteArray path = SystemText::toBytes(location);
    char resolved[PATH_MAX];
    if (!path.startsWith('/') || ::realpath(path.constData(), resolved) == nullptr)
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

void releaseProbe(DeviceHold &hold)
{
    if (hold.probe >= 0)
        ::close(int(hold.probe));
    hold.probe = InvalidHandle;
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
