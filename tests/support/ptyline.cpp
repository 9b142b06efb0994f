#include "ptyline.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PtyLine::PtyLine(const QString &name, const QString &directory)
{
    setUp(QDir(directory).filePath(name));
}

PtyLine::~PtyLine()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

int PtyLine::takeMaster()
{
    return std::exchange(master, -1);
}

bool PtyLine::setUp(const QString &alias)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return fail("posix_openpt");
    char path[PATH_MAX];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, path, sizeof path))
        return fail("ptsname");
    slaveName = QString::fromLocal8Bit(path);
    slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return fail("open");
    termios settings{};
    if (::tcgetattr(master, &settings) != 0)
        return fail("tcgetattr");
    // No echo and no translation: the port sees exactly the bytes sent.
    ::cfmakeraw(&settings);
    if (::tcsetattr(master, TCSANOW, &settings) != 0)
        return fail("tcsetattr");
    QFile::remove(alias);
    if (!QFile::link(slaveName, alias)) {
        error = QStringLiteral("cannot link %1 to %2").arg(alias, slaveName);
        return false;
    }
    return true;
}

bool PtyLine::fail(const char *call)
{
    error = QStringLiteral("%1: %2").arg(QLatin1String(call), qt_error_string(errno));
    return false;
}
