#include "pipewords.h"

#include <windows.h>

namespace PipeWords {

namespace {

QString untrustedServer(const QString &pipeName, const QString &serverUser)
{
    if (serverUser.isEmpty())
        return QStringLiteral("refused as untrusted: who serves %1 cannot be told").arg(pipeName);
    return QStringLiteral("refused as untrusted: %1 is served by %2, neither us nor LocalSystem")
        .arg(pipeName, serverUser);
}

// Only the client opens the pipe by its name: a missing or busy one is the server's.
QString openingWords(DWORD error, const QString &pipeName)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("no server: %1 does not exist").arg(pipeName);
    case ERROR_PIPE_BUSY:
        return QStringLiteral("pipe busy: every instance of %1 has a client").arg(pipeName);
    default:
        return QString();
    }
}

} // namespace

bool isGone(unsigned long error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA || error == ERROR_HANDLE_EOF;
}

QString describe(unsigned long error, const QString &pipeName, FarEnd farEnd,
                 const QString &serverUser)
{
    if (isGone(error))
        return farEnd == FarEnd::Server ? QStringLiteral("the server closed the pipe")
                                        : QStringLiteral("the client closed the pipe");
    const QString served = farEnd == FarEnd::Server ? openingWords(error, pipeName) : QString();
    if (!served.isEmpty())
        return served;
    switch (error) {
    case UntrustedServer:
        return untrustedServer(pipeName, serverUser);
    case NotAPipe:
        return QStringLiteral("%1 is not a pipe").arg(pipeName);
    case AlreadyServed:
        return QStringLiteral("another program already serves the pipe %1").arg(pipeName);
    case NotAPipeName:
        return QStringLiteral("%1 is no pipe name: a pipe is served as \\\\.\\pipe\\NAME")
            .arg(pipeName);
    default:
        const QString reason = qt_error_string(int(error));
        return pipeName.isEmpty() ? reason : QStringLiteral("%1: %2").arg(pipeName, reason);
    }
}

} // namespace PipeWords
