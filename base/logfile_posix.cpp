#include "logfile.h"
#include "systemtext.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// O_APPEND puts each line at the end, even where two programs log to one file.
bool LogFile::open(const QString &path)
{
    const int fd = ::open(SystemText::toBytes(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = qt_error_string(errno);
        return false;
    }
    handle = fd;
    return true;
}

void LogFile::append(const QByteArray &line)
{
    const QByteArray whole = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(int(handle), whole.constData(), whole.size());
}

void LogFile::close()
{
    ::close(int(handle));
}
