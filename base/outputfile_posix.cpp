#include "outputfile.h"
#include "systemtext.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace OutputFile {

// O_APPEND puts each write at the end, even where two programs write one file. O_NONBLOCK makes a
// FIFO without a reader fail at once (ENXIO); the writes that follow may block, on a thread that
// may wait.
qintptr open(const QString &path, bool append, Readers readers, QString *error)
{
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const mode_t mode = readers == Readers::Owner ? 0600 : 0644;
    const int fd = ::open(SystemText::toBytes(path).constData(), flags, mode);
    if (fd < 0) {
        *error = errno == ENXIO ? QStringLiteral("it is a FIFO that no program reads")
                                : qt_error_string(errno);
        return InvalidHandle;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

qintptr standardError()
{
    return STDERR_FILENO;
}

// Not through stdio, whose lock a write that never returns would keep from the rest of the
// program; the file's flags may be a terminal's or the parent's too, and stay as they are.
bool write(qintptr handle, const QByteArray &bytes, QString *error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(int(handle), bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (error != nullptr)
                *error = qt_error_string(written < 0 ? errno : ENOSPC);
            return false;
        }
        done += written;
    }
    return true;
}

void close(qintptr handle)
{
    ::close(int(handle));
}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\n");
}

} // namespace OutputFile
