#include "eventlog.h"
#include "servicehost.h"

namespace {

constexpr int UsageExitCode = 2;

} // namespace

// Only Windows's service manager starts a program this way; systemd runs the headless bridge
// itself.
int runUnderServiceManager(int, char *[], const Options &)
{
    EventLog::say(EventLog::Kind::Failure,
                  QStringLiteral("--service: only the Windows service manager starts Tarvik so; "
                                 "under systemd the unit tarvik@NAME runs it headless"));
    return UsageExitCode;
}
