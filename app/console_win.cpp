#include "console.h"

#include <cstdio>

#include <windows.h>

void useStartingConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

// A Windows program's handles are not numbered from what it opens: nothing takes their place.
void keepStandardDescriptors() {}
