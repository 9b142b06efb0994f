#ifndef SERVICEINSTALLER_H
#define SERVICEINSTALLER_H

#include <QStringList>

struct Options;

// --install-service and --remove-service, with the arguments as given (the program's name first).
// The exit status: 0 done, 1 when the system refused (not an administrator, a service of that
// name there already or not there at all), 2 where there are no Windows services or a --log or
// --trace folder is not there.
int manageService(const Options &options, const QStringList &arguments);

#endif // SERVICEINSTALLER_H
