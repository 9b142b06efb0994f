#include "ptydevice.h"

#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PtyDevice::PtyDevice(const std::string &directory, const std::string &name)
{
    if (!setUp(directory + "/" + name)) {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        slave = master = -1;
    }
}

PtyDevice::~PtyDevice()
{
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
}

bool PtyDevice::setUp(const std::string &alias)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[PATH_MAX];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, path, sizeof path) != 0)
        return false;
    slaveName = path;
    slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (slave < 0 || ::tcgetattr(master, &settings) != 0)
        return false;
    // Bytes pass untouched and nothing echoes, as on a real line.
    ::cfmakeraw(&settings);
    if (::tcsetattr(master, TCSANOW, &settings) != 0)
        return false;
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    ::unlink(alias.c_str());
    return ::symlink(path, alias.c_str()) == 0;
}
