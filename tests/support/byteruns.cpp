#include "byteruns.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

constexpr qsizetype ProbeSize = 32;

} // namespace

int gapsInSubsequence(const QByteArray &received, const QByteArray &sent)
{
    int gaps = 0;
    qsizetype from = 0;
    qsizetype at = 0;
    while (at < received.size()) {
        const auto same =
            std::mismatch(received.begin() + at, received.end(), sent.begin() + from, sent.end());
        const qsizetype run = same.first - (received.begin() + at);
        at += run;
        from += run;
        if (at == received.size())
            break;
        // Where the rest goes on, further on in what was sent.
        const qsizetype resumed = sent.indexOf(received.mid(at, ProbeSize), from + 1);
        if (resumed < 0)
            return -1;
        from = resumed;
        ++gaps;
    }
    return gaps;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          size / qsizetype(sizeof(quint32)));
    return bytes;
}
