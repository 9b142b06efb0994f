#ifndef WINDOWSTART_H
#define WINDOWSTART_H

#include <QString>
#include <QStringList>

class TraceFile;

// The window, in the program that has one; the headless program links the other side, which has
// none and says where it is.
namespace WindowStart {

// Whether this program has the window at all.
bool present();
// Why the window cannot be shown here, in one line that says what to do instead; empty when it
// is there to try.
QString missing(const QStringList &arguments);
// Shows the window with the options of the command line, until it is closed.
int run(int argc, char *argv[], TraceFile *trace);

} // namespace WindowStart

#endif // WINDOWSTART_H
