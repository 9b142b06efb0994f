#include "eventlog.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>

namespace EventLog {

// JOURNAL_STREAM names the device and inode of the stream systemd connected; a program started
// from the service with its stderr sent elsewhere inherits the variable, but not the stream.
bool toJournal()
{
    const QList<QByteArray> stream = qgetenv("JOURNAL_STREAM").split(':');
    struct stat status = {};
    return stream.size() == 2 && ::fstat(STDERR_FILENO, &status) == 0 &&
           stream[0].toULongLong() == quint64(status.st_dev) &&
           stream[1].toULongLong() == quint64(status.st_ino);
}

} // namespace EventLog
