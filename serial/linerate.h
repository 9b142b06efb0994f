#ifndef LINERATE_H
#define LINERATE_H

#include <QtGlobal>

#include <cmath>

// The rate an open serial device really runs at. A driver that cannot make the rate it was
// given often runs another one and still reports success: Linux's serial core falls back to
// the previous rate or clips to its range, and a UART divides its clock by a whole number.
class LineRate
{
public:
    // UARTs make a rate from their clock to within a fraction of a percent; a rate closer than
    // this to the chosen one is that rate. 134 is 134.5 baud, and 0.4 % apart.
    static constexpr double Tolerance = 0.01;

    // The rate the device behind handle runs at, or chosen where the device cannot tell.
    static double of(qintptr handle, double chosen);

    static bool differs(double actual, double chosen)
    {
        return std::abs(actual - chosen) > Tolerance * chosen;
    }
};

#endif // LINERATE_H
