#ifndef SERVICEHOST_H
#define SERVICEHOST_H

struct Options;

// Tarvik as the Windows service manager starts it, from the command that --install-service
// stored: it tells the manager each change of its state as a service must, runs the bridge until
// the manager stops it or the system shuts down, and logs to the Windows event log (and to the
// --log file). Options that the service cannot run with stop it at once, with the usage status as
// its service-specific exit code and the reason in the event log. The exit status.
int runUnderServiceManager(int argc, char *argv[], const Options &options);

#endif // SERVICEHOST_H
