#include "options.h"
#include "serviceinstaller.h"

#include <cstdio>

namespace {

constexpr int UsageExitCode = 2;

} // namespace

// Refused before anything is touched: the systemd unit is this system's way to start a bridge at
// boot.
int manageService(const Options &options, const QStringList &)
{
    const char *option = options.serviceAction == Options::ServiceAction::Install
                             ? "--install-service"
                             : "--remove-service";
    std::fprintf(stderr,
                 "tarvik: %s: Windows services exist on Windows only; here the systemd unit "
                 "tarvik@NAME starts a bridge at boot (see man tarvik)\n",
                 option);
    return UsageExitCode;
}
