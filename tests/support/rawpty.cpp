/*
 * Opens a pseudo-terminal pair, makes it raw and links an alias to its slave. The steps stop at
 * the first failure and keep its error text, and openRawPty() then closes whatever was opened.
 */
#include "rawpty.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool fail(RawPty *pty, const char *call)
{
    pty->error = QStringLiteral("%1: %2").arg(QLatin1String(call), qt_error_string(errno));
    return false;
}

bool setUp(RawPty *pty, const QString &alias)
{
    pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty->master < 0)
        return fail(pty, "posix_openpt");
    char path[PATH_MAX];
    // These come before the open below because a slave stays locked until unlockpt().
    if (::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0 ||
        ::ptsname_r(pty->master, path, sizeof path) != 0)
        return fail(pty, "ptsname");
    pty->slavePath = QString::fromLocal8Bit(path);
    pty->slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty->slave < 0)
        return fail(pty, "open");
    // On Linux the master's settings calls reach the slave's, which are the ones a port sees.
    termios settings{};
    if (::tcgetattr(pty->master, &settings) != 0)
        return fail(pty, "tcgetattr");
    ::cfmakeraw(&settings);
    if (::tcsetattr(pty->master, TCSANOW, &settings) != 0)
        return fail(pty, "tcsetattr");
    // A symlink cannot be made over an existing name, so the old one goes first. The result needs
    // no check: if something is still there, the link fails and reports it.
    QFile::remove(alias);
    if (!QFile::link(pty->slavePath, alias)) {
        pty->error = QStringLiteral("cannot link %1 to %2").arg(alias, pty->slavePath);
        return false;
    }
    return true;
}

} // namespace

RawPty openRawPty(const QString &alias)
{
    RawPty pty;
    if (setUp(&pty, alias))
        return pty;
    if (pty.slave >= 0)
        ::close(pty.slave);
    if (pty.master >= 0)
        ::close(pty.master);
    pty.slave = pty.master = -1;
    return pty;
}
