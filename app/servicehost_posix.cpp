#include "eventlog.h"
#include "exitstatus.h"
#include "servicehost.h"

// Only Windows's service manager starts a program this way; systemd runs the headless bridge
// itself.
int runUnderServiceManager(int, char *[], const Options &)
{
    EventLog::say(EventLog::Kind::Failure,
                  QStringLiteral("--service: only the Windows service manager starts Tarvik so; "
                                 "under systemd the unit tarvik@NAME runs it headless"));
    return ExitStatus::Usage;
}
