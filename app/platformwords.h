#ifndef PLATFORMWORDS_H
#define PLATFORMWORDS_H

#include <QString>

// What the command line says and takes differently on each system: the help's examples and the
// ways to ask a running bridge for something, and what a pipe or an option cannot be here.
namespace PlatformWords {

struct Help
{
    // The text of --pipe and of --port, apart from their defaults, and how a running bridge is
    // asked for a break.
    QString pipe;
    QString port;
    QString breakRequest;
};

Help help();
// Why a socket path cannot be the pipe here; empty where it can.
QString socketPathProblem(const QString &path);
// Why the option, named without its dashes, means nothing on this system; empty where it counts.
QString optionProblem(const QString &name);

} // namespace PlatformWords

#endif // PLATFORMWORDS_H
