#include "linerate.h"

#include <windows.h>

// What the driver holds for the port once it took the settings: a driver that substitutes a
// rate shows it here.
double LineRate::of(qintptr handle, double chosen)
{
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(reinterpret_cast<HANDLE>(handle), &line) || line.BaudRate == 0)
        return chosen;
    return line.BaudRate;
}
