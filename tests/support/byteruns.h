#ifndef BYTERUNS_H
#define BYTERUNS_H

#include <QByteArray>

// How many gaps there are in received, read as sent with some stretches left out and nothing
// added, doubled or reordered; -1 when received is not such a thing. Made for random data, where
// any ProbeSize bytes in a row stand in one place only.
int gapsInSubsequence(const QByteArray &received, const QByteArray &sent);
// Random bytes for such runs: a whole number of 32-bit words, each drawn anew.
QByteArray randomBytes(qsizetype size);

#endif // BYTERUNS_H
