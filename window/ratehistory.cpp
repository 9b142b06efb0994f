/*
 * Turns growing totals into differences: 100, 250, then 180 give 150 and 0.
 */
#include "ratehistory.h"

void RateHistory::sample(qint64 total)
{
    if (last >= 0)
        rates.append(qMax<qint64>(0, total - last));
    last = total;
    if (rates.size() > Seconds)
        rates.removeFirst();
}
