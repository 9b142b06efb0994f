/*
 * Converts between the system's bytes and QString in runs: fromBytes() and toBytes() let Qt
 * convert the stretch since the last escaped byte, and handle that byte by hand. On the way in,
 * sequenceLength() decides which bytes Qt may decode; the rest are moved up by EscapedByteBase. On
 * the way out, isEscapedByte() picks the units to move down again. Both directions share that
 * base, so it can only change for both at once.
 */
#include "systemtext.h"

#include <algorithm>

namespace SystemText {

namespace {

constexpr char16_t EscapedByteBase = 0xDC00;
constexpr uchar FirstNonAscii = 0x80;
constexpr char16_t Delete = 0x7f;
constexpr char16_t FirstPrintable = 0x20;

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at bytes[at], or 0 where there is none. Overlong forms,
// surrogates and values beyond U+10FFFF are not valid, as the decoder would not give them back.
int sequenceLength(const QByteArray &bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    // Leads from 0x80 to 0xC1 are continuation bytes or could only begin an overlong form, and
    // those from 0xF5 up would go beyond U+10FFFF. ASCII gives 0 here too, so the caller has to
    // step over it first.
    const int length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(uchar(bytes[at + i])))
            return 0;
    }
    const uchar second = uchar(bytes[at + 1]);
    // The second byte settles what the lead leaves open: E0 80 80 is overlong, ED A0 80 would be
    // the surrogate U+D800, and F4 90 80 80 would be U+110000.
    const bool overlong = (lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90);
    const bool outside = (lead == 0xED && second >= 0xA0) || (lead == 0xF4 && second >= 0x90);
    return overlong || outside ? 0 : length;
}

bool isEscapedByte(char16_t unit)
{
    return unit >= EscapedByteBase + FirstNonAscii && unit <= EscapedByteBase + 0xFF;
}

} // namespace

QString fromBytes(const QByteArray &bytes)
{
    QString text;
    qsizetype start = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        if (uchar(bytes[at]) < FirstNonAscii) {
            ++at;
            continue;
        }
        const int length = sequenceLength(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // Just one byte is escaped, and the scan goes on right after it: C3 41 becomes U+DCC3 and
        // then "A", as 41 is looked at afresh. The run before it is empty when two such bytes
        // follow each other.
        text += QString::fromUtf8(bytes.constData() + start, at - start);
        text += QChar(char16_t(EscapedByteBase + uchar(bytes[at])));
        start = ++at;
    }
    return text + QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
}

QByteArray toBytes(const QString &text)
{
    QByteArray bytes;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!isEscapedByte(text[at].unicode()))
            continue;
        bytes += QStringView(text).mid(start, at - start).toUtf8();
        bytes += char(text[at].unicode() - EscapedByteBase);
        start = at + 1;
    }
    return bytes + QStringView(text).mid(start).toUtf8();
}

bool isUtf8(const QString &text)
{
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return isEscapedByte(c.unicode()); });
}

// The result is for reading and not for turning back, as a backslash already in the text is not
// doubled. Control characters are padded to two digits, so 7 becomes \x07; an escaped byte is at
// least 0x80 and needs no padding.
QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == '\n')
            shown += QLatin1String("\\n");
        else if (unit == '\t')
            shown += QLatin1String("\\t");
        else if (unit == '\r')
            shown += QLatin1String("\\r");
        else if (unit < FirstPrintable || unit == Delete || (unit >= 0x80 && unit < 0xA0))
            shown += QStringLiteral("\\x%1").arg(uint(unit), 2, 16, QLatin1Char('0'));
        else if (isEscapedByte(unit))
            shown += QStringLiteral("\\x%1").arg(uint(unit - EscapedByteBase), 2, 16);
        else
            shown += c;
    }
    return shown;
}

} // namespace SystemText
