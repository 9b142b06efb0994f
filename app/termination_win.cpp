#include "termination.h"

// A Windows GUI program is asked to end through its window (WM_CLOSE, WM_QUERYENDSESSION), which
// Qt already turns into closing the window; there is no signal to watch.
void quitOnTerminationRequest(QCoreApplication *) {}
