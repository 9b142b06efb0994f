#include "display.h"

// Every Windows session that starts a program has a desktop to show it on.
QString missingDisplay(const QStringList &)
{
    return QString();
}
