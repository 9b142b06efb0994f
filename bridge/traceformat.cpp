#include "traceformat.h"
#include "systemtext.h"

#include <QDateTime>

#include <array>
#include <chrono>
#include <cstring>

namespace TraceFormat {

namespace {

constexpr qint64 MicrosecondsPerSecond = 1000000;
// "yyyy-MM-ddTHH:mm:ss", then ".uuuuuuZ".
constexpr int SecondsWidth = 19;
constexpr int TimeTextWidth = SecondsWidth + 8;
// The time, a space: where a chunk's further lines put their direction.
constexpr int TimeWidth = TimeTextWidth + 1;
// Sixteen bytes of hex, "xx " each but the last.
constexpr int HexWidth = BytesPerLine * 3 - 1;
// A decimal length or offset, and the widest a line's own text around its bytes can be.
constexpr int NumberWidth = 20;
constexpr int LineFrame = TimeWidth + 4 + NumberWidth + 2 + HexWidth + 3 + BytesPerLine + 2;
static_assert(LineFrame <= LineWidth, "a line fits the width callers reserve");

// Each byte's hex pair and how its text column shows it, made once rather than per character.
struct ByteTables
{
    std::array<char, 512> hex{};
    std::array<char, 256> shown{};

    constexpr ByteTables()
    {
        constexpr char digits[] = "0123456789abcdef";
        for (int byte = 0; byte < 256; ++byte) {
            hex[byte * 2] = digits[byte >> 4];
            hex[byte * 2 + 1] = digits[byte & 0xf];
            shown[byte] = byte >= 0x80 ? '?' : byte >= 0x20 && byte < 0x7f ? char(byte) : '.';
        }
    }
};

constexpr ByteTables Tables;

// The date and time to the second change once a second, not once a chunk: each thread that
// formats keeps the last one it made.
struct SecondText
{
    qint64 second = -1;
    char text[SecondsWidth] = {};
};

const char *secondText(qint64 second)
{
    thread_local SecondText last;
    if (last.second != second || second < 0) {
        const QByteArray made = QDateTime::fromSecsSinceEpoch(second, Qt::UTC)
                                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                                    .toLatin1();
        std::memcpy(last.text, made.constData(), qMin<qsizetype>(made.size(), SecondsWidth));
        last.second = second;
    }
    return last.text;
}

char *putDigits(char *at, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
    return at + width;
}

char *putNumber(char *at, qint64 value)
{
    char digits[NumberWidth];
    int count = 0;
    do {
        digits[NumberWidth - 1 - count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    std::memcpy(at, digits + NumberWidth - count, size_t(count));
    return at + count;
}

char *putTime(char *at, qint64 microseconds)
{
    std::memcpy(at, secondText(microseconds / MicrosecondsPerSecond), SecondsWidth);
    at += SecondsWidth;
    *at++ = '.';
    at = putDigits(at, microseconds % MicrosecondsPerSecond, 6);
    *at++ = 'Z';
    return at;
}

char *putName(char *at, Direction direction)
{
    std::memcpy(at, direction == Direction::DeviceToPipe ? "d>p" : "p>d", 3);
    return at + 3;
}

// Up to BytesPerLine bytes as hex padded to its full width, and as text.
char *putBytes(char *at, const unsigned char *bytes, qsizetype count)
{
    char *hex = at;
    std::memset(hex, ' ', HexWidth);
    for (qsizetype i = 0; i < count; ++i)
        std::memcpy(hex + i * 3, &Tables.hex[bytes[i] * 2], 2);
    at += HexWidth;
    std::memcpy(at, "  |", 3);
    at += 3;
    for (qsizetype i = 0; i < count; ++i)
        *at++ = Tables.shown[bytes[i]];
    *at++ = '|';
    *at++ = '\n';
    return at;
}

char *putChunk(char *at, qint64 microseconds, Direction direction, const unsigned char *bytes,
               qsizetype size)
{
    at = putTime(at, microseconds);
    *at++ = ' ';
    at = putName(at, direction);
    *at++ = ' ';
    at = putNumber(at, size);
    if (size == 0) {
        *at++ = '\n';
        return at;
    }
    *at++ = ' ';
    *at++ = ' ';
    at = putBytes(at, bytes, qMin<qsizetype>(BytesPerLine, size));
    for (qsizetype offset = BytesPerLine; offset < size; offset += BytesPerLine) {
        std::memset(at, ' ', TimeWidth);
        at = putName(at + TimeWidth, direction);
        *at++ = ' ';
        *at++ = '+';
        at = putNumber(at, offset);
        *at++ = ' ';
        *at++ = ' ';
        at = putBytes(at, bytes + offset, qMin<qsizetype>(BytesPerLine, size - offset));
    }
    return at;
}

} // namespace

qint64 now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray time(qint64 microseconds)
{
    QByteArray text(TimeTextWidth, Qt::Uninitialized);
    putTime(text.data(), microseconds);
    return text;
}

QByteArray name(Direction direction)
{
    return direction == Direction::DeviceToPipe ? QByteArrayLiteral("d>p")
                                                : QByteArrayLiteral("p>d");
}

// Written in place into room for the widest lines, then cut to what was written.
void appendChunk(QByteArray *text, qint64 microseconds, Direction direction,
                 const QByteArray &bytes)
{
    const qsizetype start = text->size();
    const qsizetype lines = bytes.size() / BytesPerLine + 1;
    text->resize(start + lines * LineWidth);
    char *end = putChunk(text->data() + start, microseconds, direction,
                         reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    text->resize(end - text->constData());
}

QByteArray chunk(qint64 microseconds, Direction direction, const QByteArray &bytes)
{
    QByteArray text;
    appendChunk(&text, microseconds, direction, bytes);
    return text;
}

QByteArray event(qint64 microseconds, const QString &text)
{
    return time(microseconds) + " --- " + SystemText::toBytes(SystemText::printable(text)) + '\n';
}

} // namespace TraceFormat
