#include "console.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// A POSIX program writes to the terminal it was started from as it is.
void useStartingConsole() {}

// Opened in order, each takes the lowest number free, which is the one closed.
void keepStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}
