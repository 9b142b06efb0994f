/*
 * Supplies the help wording for systems with Unix sockets, and objects to no socket path and no
 * option, since both mean something here.
 */
#include "platformwords.h"

namespace PlatformWords {

Help help()
{
    // Filled in the order of Help's fields: pipe, port, breakRequest. Backslashes are doubled for
    // C++, so the user reads \\.\pipe\NAME.
    return {QStringLiteral("The pipe to connect: NAME (\\\\.\\pipe\\NAME; on Linux NAME in "
                           "$TMPDIR), a full \\\\.\\pipe\\ name, or the path of a socket; a path "
                           "without a leading / is taken from the working directory, such as "
                           "./vm1.sock."),
            QStringLiteral("The serial device: COMn, or a device path such as /dev/ttyUSB0; also "
                           "given as the one argument without an option."),
            QStringLiteral("SIGUSR2")};
}

// The pipe is a Unix socket here.
QString socketPathProblem(const QString &)
{
    return QString();
}

// Every option is this system's.
QString optionProblem(const QString &)
{
    return QString();
}

} // namespace PlatformWords
