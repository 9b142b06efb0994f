#ifndef RATEHISTORY_H
#define RATEHISTORY_H

#include <QList>
#include <QtGlobal>

// Bytes a second one way over the last minute, from the count as it grows, told once a second.
class RateHistory
{
public:
    static constexpr int Seconds = 60;

    void sample(qint64 total);
    // The last second's; 0 before two samples.
    qint64 latest() const { return rates.isEmpty() ? 0 : rates.last(); }
    // Oldest first, at most Seconds.
    const QList<qint64> &samples() const { return rates; }

private:
    qint64 last = -1;
    QList<qint64> rates;
};

#endif // RATEHISTORY_H
