#include "eventlog.h"
#include "exitstatus.h"
#include "options.h"
#include "serviceinstaller.h"

// Refused before anything is touched: the systemd unit is this system's way to start a bridge at
// boot.
int manageService(const Options &options, const QStringList &)
{
    const QString option = options.serviceAction == Options::ServiceAction::Install
                               ? QStringLiteral("--install-service")
                               : QStringLiteral("--remove-service");
    EventLog::say(EventLog::Kind::Failure,
                  option + QStringLiteral(": Windows services exist on Windows only; here the "
                                          "systemd unit tarvik@NAME starts a bridge at boot (see "
                                          "man tarvik)"));
    return ExitStatus::Usage;
}
