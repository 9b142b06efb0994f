#ifndef SERVICECOMMAND_H
#define SERVICECOMMAND_H

#include <QString>
#include <QStringList>

struct Options;

// The command a Windows service runs, as the service manager stores it: one line, which the
// started program splits again into its arguments (CommandLineToArgvW's rules, which the C
// runtime's follow too). Every argument is quoted so that it comes back exactly as given,
// whatever spaces, quotes and backslashes it holds.
namespace ServiceCommand {

// The program, always quoted: unquoted, a path with a space in it would let Windows try to start
// C:\Program.exe first.
QString commandLine(const QString &program, const QStringList &arguments);
// One argument as the line must hold it.
QString quoted(const QString &argument);
// The arguments of the bridge that the service runs, from those --install-service was given
// (the program's name first): marked as started by the service manager, headless, with
// --reconnect, and without what only installs it; the log file, the trace file and a socket path
// as absolute paths, since a service starts in the system's own directory.
QStringList bridgeArguments(const QStringList &given, const Options &options);
// Why the service could not write a file that the options name, as the service will write it: the
// folder of its --log or --trace is not there. Empty when each one is.
QString missingFolder(const Options &options);

} // namespace ServiceCommand

#endif // SERVICECOMMAND_H
