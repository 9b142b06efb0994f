#ifndef UUCPLOCK_H
#define UUCPLOCK_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

struct stat;

// A UUCP lock file that a test puts down, or has a helper program put down, to stand for another
// program's hold on a device. The lock directory is writable by every user, so its names are
// open to anyone: the file is created only where nothing stands, never through a link, and
// removed only if it is still the very file that the test made.
class UucpLock
{
public:
    // Where a program that keeps to the convention locks the device, /var/lock/LCK..pts_<n> for
    // /dev/pts/<n>.
    static QString pathFor(const QString &devicePath);
    static bool canWrite();

    explicit UucpLock(const QString &devicePath);
    ~UucpLock();
    UucpLock(const UucpLock &) = delete;
    UucpLock &operator=(const UucpLock &) = delete;

    QString path() const { return lockPath; }
    // Whether something stands at the name already: a file, a directory or a link, dangling or not.
    bool isTaken() const;
    // Writes a new file with this content, dated modified. False when the name is taken or the
    // file cannot be written (see errorString()).
    bool create(const QByteArray &content, const QDateTime &modified);
    // What a user who means harm may put at the name instead of a lock file: a FIFO, which keeps
    // whoever opens it to read waiting for a writer, or a link to target.
    bool createFifo();
    bool createLink(const QString &target);
    // Takes on the file that a helper started by the test has just made at the name, so that it
    // goes with this object should the helper leave it behind.
    bool adopt();
    // What the file that this object made holds now; empty once it is gone or replaced, and for
    // what is no file, which is never opened.
    QByteArray content() const;
    // Whether what this object made still stands at the name.
    bool stands() const { return isStillOurs(); }
    // As the user told to remove it does; false if it was gone or replaced.
    bool remove();
    QString errorString() const { return error; }

private:
    void remember(const struct stat &info);
    bool isStillOurs() const;
    bool fail(const QString &what);

    QString lockPath;
    QString error;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    bool made = false;
};

#endif // UUCPLOCK_H
