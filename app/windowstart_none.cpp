#include "exitstatus.h"
#include "windowstart.h"

namespace WindowStart {

bool present()
{
    return false;
}

QString missing(const QStringList &)
{
    return QStringLiteral("tarvik-cli has no window: give --headless with --port to run the "
                          "bridge here, or start tarvik for the window");
}

// Never reached: missing() refuses every start that would show it.
int run(int, char *[], TraceFile *)
{
    return ExitStatus::Usage;
}

} // namespace WindowStart
