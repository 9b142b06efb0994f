#include "display.h"

#include <QtGlobal>

// A platform chosen by hand, such as offscreen, needs no display.
QString missingDisplay(const QStringList &arguments)
{
    const bool chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
                        arguments.contains(QLatin1String("-platform"));
    if (chosen || qEnvironmentVariableIsSet("DISPLAY") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return QString();
    return QStringLiteral("no display found (neither DISPLAY nor WAYLAND_DISPLAY is set) for the "
                          "window; --headless runs without one");
}
