#include "traceformat.h"
#include "systemtext.h"

#include <QDateTime>

#include <chrono>

namespace TraceFormat {

namespace {

constexpr char Hex[] = "0123456789abcdef";
constexpr qint64 MicrosecondsPerSecond = 1000000;
// The time, a space: where a chunk's further lines put their direction.
constexpr int TimeWidth = 28;
// Sixteen bytes of hex, "xx " each but the last.
constexpr int HexWidth = BytesPerLine * 3 - 1;

char shown(unsigned char byte)
{
    if (byte >= 0x80)
        return '?';
    return byte >= 0x20 && byte < 0x7f ? char(byte) : '.';
}

// Up to BytesPerLine bytes from offset, as hex padded to its full width, and as text.
void appendBytes(QByteArray *line, const QByteArray &bytes, qsizetype offset)
{
    const qsizetype count = qMin<qsizetype>(BytesPerLine, bytes.size() - offset);
    const qsizetype hexStart = line->size();
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[offset + i]);
        if (i > 0)
            line->append(' ');
        line->append(Hex[byte >> 4]).append(Hex[byte & 0xf]);
    }
    line->append(QByteArray(HexWidth - (line->size() - hexStart), ' '));
    line->append("  |");
    for (qsizetype i = 0; i < count; ++i)
        line->append(shown(static_cast<unsigned char>(bytes[offset + i])));
    line->append("|\n");
}

} // namespace

qint64 now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray time(qint64 microseconds)
{
    const QDateTime utc =
        QDateTime::fromSecsSinceEpoch(microseconds / MicrosecondsPerSecond, Qt::UTC);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '.' +
           QByteArray::number(microseconds % MicrosecondsPerSecond).rightJustified(6, '0') + 'Z';
}

QByteArray name(Direction direction)
{
    return direction == Direction::DeviceToPipe ? QByteArrayLiteral("d>p")
                                                : QByteArrayLiteral("p>d");
}

QByteArray chunk(qint64 microseconds, Direction direction, const QByteArray &bytes)
{
    QByteArray text =
        time(microseconds) + ' ' + name(direction) + ' ' + QByteArray::number(bytes.size());
    if (bytes.isEmpty())
        return text + '\n';
    text.reserve(text.size() + (bytes.size() / BytesPerLine + 1) * (TimeWidth + 80));
    text.append("  ");
    appendBytes(&text, bytes, 0);
    for (qsizetype offset = BytesPerLine; offset < bytes.size(); offset += BytesPerLine) {
        text.append(QByteArray(TimeWidth, ' ')).append(name(direction)).append(" +");
        text.append(QByteArray::number(offset)).append("  ");
        appendBytes(&text, bytes, offset);
    }
    return text;
}

QByteArray event(qint64 microseconds, const QString &text)
{
    return time(microseconds) + " --- " + SystemText::toBytes(SystemText::printable(text)) + '\n';
}

} // namespace TraceFormat
