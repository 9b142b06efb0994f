#ifndef TRACEFORMAT_H
#define TRACEFORMAT_H

#include <QByteArray>
#include <QString>

// How the trace writes what crossed the bridge: one line-oriented text that a person reads and a
// script turns back into the exact bytes. A chunk starts with the UTC time to the microsecond,
// its direction and its length, then up to BytesPerLine bytes as hex and as printable ASCII
// (a control character as ".", a byte beyond ASCII as "?"); its further lines start with spaces,
// the direction and the offset. An event line has "---" where a chunk has its direction.
//
//   2026-12-15T20:52:11.000642Z d>p 19  68 65 6c 6c 6f 0d 0a ff 00 61 62 63 64 65 66 67
//   |hello..?.abcdefg|
//                               d>p +16  68 69 6a                                         |hij|
//   2026-12-15T20:52:11.004100Z --- pipe connected
namespace TraceFormat {

enum class Direction { DeviceToPipe, PipeToDevice };

constexpr int BytesPerLine = 16;
// The widest a chunk's line can be.
constexpr int LineWidth = 128;

// Microseconds since the epoch, UTC.
qint64 now();
QByteArray time(qint64 microseconds);
// "d>p" or "p>d".
QByteArray name(Direction direction);
// Every line of one chunk, each ending in a newline.
QByteArray chunk(qint64 microseconds, Direction direction, const QByteArray &bytes);
// The same lines added to the end of text, which a writer reuses from batch to batch.
void appendChunk(QByteArray *text, qint64 microseconds, Direction direction,
                 const QByteArray &bytes);
QByteArray event(qint64 microseconds, const QString &text);

} // namespace TraceFormat

#endif // TRACEFORMAT_H
