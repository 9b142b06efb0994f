/*
 * Parses a trace line by line with three patterns: an event, the first line of a chunk, and a
 * further line of it. current points at the direction being filled, and settle() compares the
 * length the chunk announced with the bytes gathered since chunkStart. A mismatch clears
 * lengthsAgree and parsing goes on.
 */
#include "tracereader.h"

#include <QRegularExpression>

namespace {

// Sixteen bytes of hex, "xx " each but the last, then two spaces and the text between bars.
constexpr int HexWidth = 47;

QByteArray hexBytes(const QString &line, qsizetype start)
{
    // Sixteen bytes take 16 * 3 - 1 = 47 characters; the cut keeps the text between the bars from
    // being read as hex.
    return QByteArray::fromHex(line.mid(start, HexWidth).remove(QLatin1Char(' ')).toLatin1());
}

} // namespace

TraceReader TraceReader::read(const QByteArray &trace)
{
    static const QRegularExpression first(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z (d>p|p>d) (\\d+)(  )?"));
    static const QRegularExpression further(QStringLiteral("^ {28}(d>p|p>d) \\+(\\d+)  "));
    static const QRegularExpression event(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z --- (.*)$"));
    TraceReader result;
    QByteArray *current = nullptr;
    qsizetype expected = 0;
    qsizetype chunkStart = 0;
    auto settle = [&] {
        if (current != nullptr && current->size() - chunkStart != expected)
            result.lengthsAgree = false;
    };
    for (const QByteArray &raw : trace.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.isEmpty())
            continue;
        QRegularExpressionMatch match = event.match(line);
        if (match.hasMatch()) {
            // current stays as it is, so an event between two lines of a chunk does not end the
            // chunk.
            result.events << match.captured(1);
            continue;
        }
        match = first.match(line);
        if (match.hasMatch()) {
            settle();
            current = match.captured(1) == QLatin1String("d>p") ? &result.deviceToPipe
                                                                : &result.pipeToDevice;
            expected = match.captured(2).toLongLong();
            chunkStart = current->size();
            if (expected > 0)
                current->append(hexBytes(line, match.capturedEnd()));
            continue;
        }
        match = further.match(line);
        if (match.hasMatch() && current != nullptr) {
            // The number after the plus is an offset in the chunk: after one full line of sixteen
            // bytes it must be 16.
            if (match.captured(2).toLongLong() != current->size() - chunkStart)
                result.lengthsAgree = false;
            current->append(hexBytes(line, match.capturedEnd()));
            continue;
        }
        result.unreadable << line;
    }
    // No first line follows the last chunk to settle it.
    settle();
    return result;
}
