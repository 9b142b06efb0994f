#include "platformwords.h"

namespace PlatformWords {

Help help()
{
    return {QStringLiteral("The pipe to connect: NAME (\\\\.\\pipe\\NAME) or a full \\\\.\\pipe\\ "
                           "name."),
            QStringLiteral("The serial device: COMn, such as COM3; also given as the one argument "
                           "without an option."),
            QStringLiteral("sc.exe control \"Tarvik NAME\" 129 (or the key b in tarvik-cli's "
                           "console)")};
}

// A named pipe is no file: a service given one would try to connect for ever.
QString socketPathProblem(const QString &path)
{
    return QStringLiteral("%1 is the path of a socket, which Windows pipes are not; give a pipe "
                          "name such as vm1, or \\\\.\\pipe\\vm1")
        .arg(path);
}

// A named pipe has no mode bits or group: who may reach it is its own access list.
QString optionProblem(const QString &name)
{
    if (name != QLatin1String("socket-mode") && name != QLatin1String("socket-group"))
        return QString();
    return QStringLiteral("--%1 sets a Linux socket's access; a Windows named pipe has no mode "
                          "bits or group, and --listen serves it to your account, SYSTEM, the "
                          "administrators and Hyper-V's virtual machines")
        .arg(name);
}

} // namespace PlatformWords
