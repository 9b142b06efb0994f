#ifndef SYSTEMTEXT_H
#define SYSTEMTEXT_H

#include <QByteArray>
#include <QString>

// Paths and arguments as the system holds them: bytes, which need not be UTF-8. Each byte that is
// not part of valid UTF-8 is kept in the string as a lone surrogate (U+DC80 to U+DCFF), so that
// toBytes() gives back exactly the bytes that fromBytes() was given, and a path with such a byte
// still names the same file.
namespace SystemText {

QString fromBytes(const QByteArray &bytes);
QByteArray toBytes(const QString &text);
// Whether text came from valid UTF-8, so that a library that decodes and encodes it reaches the
// same file.
bool isUtf8(const QString &text);
// For one line of a message: control characters and bytes that are not UTF-8 written as escapes
// (\n, \t, \x1b, \xff), so that a value given by someone else cannot break or forge a line.
QString printable(const QString &text);

} // namespace SystemText

#endif // SYSTEMTEXT_H
