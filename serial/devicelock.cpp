#include "devicelock.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// /var/lock is where QtSerialPort and most serial programs write; on some
// systems it is not a link to /run/lock, where the others write.
const char *const LockDirectories[] = {"/var/lock", "/run/lock"};
const char DevicePrefix[] = "/dev/";
const char LockFilePrefix[] = "LCK..";
// The first line carries the pid in every format; Qt adds more lines after it.
constexpr qint64 LockFileReadLimit = 128;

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

// kill() with pid 0 or below signals whole groups and always succeeds, so such
// a pid names no holder. EPERM: the process lives but belongs to someone else.
bool isLiveProcess(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// A lock of this process is QtSerialPort's own, which it judges by itself; a
// lock of a dead process is stale, and QtSerialPort replaces it.
QString lockFileHolder(const QString &deviceFile)
{
    for (const QString &path : lockFilePaths(deviceFile)) {
        const pid_t owner = lockOwner(path);
        if (owner != ::getpid() && isLiveProcess(owner))
            return QStringLiteral("process %1 holds the lock file %2").arg(owner).arg(path);
    }
    return QString();
}

} // namespace

DeviceLock::DeviceLock(const QString &deviceFile)
    : holder(lockFileHolder(deviceFile))
{
    if (holder.isEmpty())
        holder = checkExclusiveMode(deviceFile);
}

DeviceLock::~DeviceLock()
{
    if (probe >= 0)
        ::close(probe);
}

// Opening a device that is not there, or not a terminal, is left to
// QtSerialPort, which reports it in its own words.
QString DeviceLock::checkExclusiveMode(const QString &deviceFile)
{
    const QString exclusive = QStringLiteral("another program holds the device exclusively");
    probe = ::open(QFile::encodeName(deviceFile).constData(),
                   O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        return errno == EBUSY ? exclusive : QString();
    int isExclusive = 0;
    if (::ioctl(probe, TIOCGEXCL, &isExclusive) != 0 || isExclusive == 0)
        return QString();
    return exclusive;
}
