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

namespace {

// What is sent to the disk at a time, and waited for at most at a time: a disk that writes 16 MB
// a second takes the trace's half second for one. Smaller regions cost the writer more calls and
// the disk smaller writes.
constexpr off_t Region = 8 * 1024 * 1024;
// The newest regions stay in memory, for a reader that follows the file and for the disk to
// write them meanwhile.
constexpr off_t KeptRegions = 4;

} // namespace

// Each region is sent to the disk once written, without waiting; one that has been kept long
// enough is waited for, which a disk as fast as the file grows has written by then, and dropped.
// A disk slower than that holds the writer to its pace a few regions ahead, rather than the
// system's whole cache ahead.
void letGo(qintptr handle, Streamed *streamed)
{
    const int fd = int(handle);
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || end - streamed->sent < Region)
        return;
    const off_t sent = end - end % Region;
    ::sync_file_range(fd, streamed->sent, sent - streamed->sent, SYNC_FILE_RANGE_WRITE);
    streamed->sent = sent;
    const off_t kept = sent - KeptRegions * Region;
    if (kept <= streamed->dropped)
        return;
    ::sync_file_range(fd, streamed->dropped, kept - streamed->dropped, SYNC_FILE_RANGE_WAIT_BEFORE);
    ::posix_fadvise(fd, streamed->dropped, kept - streamed->dropped, POSIX_FADV_DONTNEED);
    streamed->dropped = kept;
}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\n");
}

} // namespace OutputFile
