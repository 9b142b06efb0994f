#ifndef DISPLAY_H
#define DISPLAY_H

#include <QString>
#include <QStringList>

// Why the window cannot be shown here, in one line that says what to do instead; empty when a
// display is there to try. Asked before Qt looks for one itself, which aborts the program.
QString missingDisplay(const QStringList &arguments);

#endif // DISPLAY_H
