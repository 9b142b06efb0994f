/*
 * Puts a file, a FIFO or a link at a device's lock name, or adopts a file there, and remembers its
 * device, inode and mode. Reading, removing and the destructor go through isStillOurs(), which
 * compares what stands at the name now with what was remembered, so an object that made nothing
 * removes nothing. The methods that make or adopt something report failure through fail().
 */
#include "uucplock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char LockDirectory[] = "/var/lock";
const char DevicePrefix[] = "/dev/";

// The name itself, never what a link there points to.
bool statOf(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

} // namespace

QString UucpLock::pathFor(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String(DevicePrefix)))
        name.remove(0, int(qstrlen(DevicePrefix)));
    // A path outside /dev/ keeps its leading slash as an underscore: /tmp/tty gives LCK.._tmp_tty.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("%1/LCK..%2").arg(QLatin1String(LockDirectory), name);
}

bool UucpLock::canWrite()
{
    return QFileInfo(QLatin1String(LockDirectory)).isWritable();
}

UucpLock::UucpLock(const QString &devicePath)
    : lockPath(pathFor(devicePath))
{
}

UucpLock::~UucpLock()
{
    if (isStillOurs())
        QFile::remove(lockPath);
}

bool UucpLock::isTaken() const
{
    struct stat info = {};
    // Only ENOENT means free; a name that cannot be looked at counts as taken.
    return statOf(lockPath, &info) || errno != ENOENT;
}

bool UucpLock::create(const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(lockPath);
    // O_CREAT | O_EXCL: nothing that stands at the name, not even a link, is opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(file.errorString());
    struct stat info = {};
    // Asked of the open file, not of the name, which could by now stand for another.
    if (::fstat(file.handle(), &info) != 0)
        return fail(qt_error_string(errno));
    // Before the writing, so that a file left half written by a failure is still the destructor's
    // to remove.
    remember(info);
    // Flushed before the date is set, since a later write would change it.
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return fail(file.errorString());
    return true;
}

bool UucpLock::createFifo()
{
    struct stat info = {};
    if (::mkfifo(QFile::encodeName(lockPath).constData(), 0644) != 0 || !statOf(lockPath, &info))
        return fail(qt_error_string(errno));
    remember(info);
    return true;
}

bool UucpLock::createLink(const QString &target)
{
    struct stat info = {};
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(lockPath).constData()) !=
            0 ||
        !statOf(lockPath, &info))
        return fail(qt_error_string(errno));
    remember(info);
    return true;
}

bool UucpLock::adopt()
{
    struct stat info = {};
    // lstat() does not follow links, so a link to a regular file is refused too.
    if (!statOf(lockPath, &info) || !S_ISREG(info.st_mode))
        return fail(QStringLiteral("no lock file"));
    remember(info);
    return true;
}

QByteArray UucpLock::content() const
{
    QFile file(lockPath);
    // The mode is tested before open(), which on a FIFO would wait for a writer.
    return isStillOurs() && S_ISREG(mode) && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                            : QByteArray();
}

bool UucpLock::remove()
{
    const bool removed = isStillOurs() && QFile::remove(lockPath);
    // A failed removal leaves made set, so the destructor tries again.
    made = made && !removed;
    return removed;
}

void UucpLock::remember(const struct stat &info)
{
    made = true;
    device = info.st_dev;
    inode = info.st_ino;
    mode = info.st_mode;
}

bool UucpLock::isStillOurs() const
{
    struct stat info = {};
    // An inode number is unique within one file system, so the device is compared as well.
    return made && statOf(lockPath, &info) && info.st_dev == device && info.st_ino == inode;
}

bool UucpLock::fail(const QString &what)
{
    error = QStringLiteral("%1: %2").arg(lockPath, what);
    return false;
}
