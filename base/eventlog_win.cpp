#include "eventlog.h"

namespace EventLog {

// Windows has no journal stream; its service log is the event log.
bool toJournal()
{
    return false;
}

} // namespace EventLog
