/*
 * Holds the trace's text form to literal lines and checks that TraceReader gets the same bytes
 * back from what TraceFormat writes. Table rows cover the layout of chunks and the text of times.
 * Chunks of pseudo-random bytes then go through a whole round trip with events among them, and the
 * last test feeds in an event text that imitates a chunk.
 */
#include "traceformat.h"
#include "tracereader.h"

#include <QRandomGenerator>
#include <QtTest>

using TraceFormat::Direction;

namespace {

// 2026-12-15T20:52:11.000642Z
constexpr qint64 SomeTime = 1797367931000642;

} // namespace

class TestTraceFormat : public QObject
{
    Q_OBJECT

private slots:
    void chunks_data();
    void chunks();
    void time_data();
    void time();
    void bytesComeBack();
    void eventsStayOneLine();
};

// A line holds up to 16 bytes, so its hex column is 16 * 3 - 1 = 47 characters wide, and shorter
// lines are padded to that: one byte takes 2 characters and 45 spaces, five take 14 and 33.
void TestTraceFormat::chunks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("lines");
    const QByteArray t = "2026-12-15T20:52:11.000642Z ";
    // As wide as the time with its Z and the space after it, 27 + 1, so directions line up.
    const QByteArray further(28, ' ');
    QTest::newRow("empty") << QByteArray() << int(Direction::DeviceToPipe) << t + "d>p 0\n";
    QTest::newRow("one byte") << QByteArray("A") << int(Direction::PipeToDevice)
                              << t + "p>d 1  41" + QByteArray(45, ' ') + "  |A|\n";
    QTest::newRow("sixteen bytes, one full line")
        << QByteArray("0123456789abcdef") << int(Direction::DeviceToPipe)
        << t + "d>p 16  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n";
    // The first line gives the length of the whole chunk; the further line has +16, the offset of
    // its first byte, instead.
    QTest::newRow("seventeen bytes, a further line with its offset")
        << QByteArray("0123456789abcdefg") << int(Direction::DeviceToPipe)
        << t + "d>p 17  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n" +
               further + "d>p +16  67" + QByteArray(45, ' ') + "  |g|\n";
    // The length is passed because a QByteArray made from the literal alone would end at the NUL,
    // after two bytes.
    QTest::newRow("controls, NUL and 0xff")
        << QByteArray("\r\n\x00\x7f\xff", 5) << int(Direction::PipeToDevice)
        << t + "p>d 5  0d 0a 00 7f ff" + QByteArray(33, ' ') + "  |....?|\n";
    QTest::newRow("beyond ASCII: each byte of UTF-8 shown as ?")
        << QByteArray("gr\xc3\xbc\xc3\x9f") << int(Direction::DeviceToPipe)
        << t + "d>p 6  67 72 c3 bc c3 9f" + QByteArray(30, ' ') + "  |gr????|\n";
    QTest::newRow("bars and spaces among the bytes")
        << QByteArray("a  |b") << int(Direction::DeviceToPipe)
        << t + "d>p 5  61 20 20 7c 62" + QByteArray(33, ' ') + "  |a  |b|\n";
}

void TestTraceFormat::chunks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, direction);
    QFETCH(QByteArray, lines);
    const QByteArray formatted = TraceFormat::chunk(SomeTime, Direction(direction), bytes);
    QCOMPARE(formatted, lines);
    // As the trace's writer adds them after what its batch holds already.
    QByteArray batch = lines;
    TraceFormat::appendChunk(&batch, SomeTime, Direction(direction), bytes);
    QCOMPARE(batch, lines + lines);
    const TraceReader read = TraceReader::read(formatted);
    QCOMPARE(read.unreadable, QStringList());
    QVERIFY(read.lengthsAgree);
    QCOMPARE(Direction(direction) == Direction::DeviceToPipe ? read.deviceToPipe
                                                             : read.pipeToDevice,
             bytes);
}

void TestTraceFormat::time_data()
{
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("the epoch") << qint64(0) << QByteArray("1970-01-01T00:00:00.000000Z");
    QTest::newRow("a microsecond after a whole second")
        << qint64(1797367931000001) << QByteArray("2026-12-15T20:52:11.000001Z");
    QTest::newRow("the last microsecond of a year")
        << qint64(1798761599999999) << QByteArray("2026-12-31T23:59:59.999999Z");
    // In this order: the date and time to the second are kept from one time to the next.
    QTest::newRow("the next microsecond, a new year")
        << qint64(1798761600000000) << QByteArray("2027-01-01T00:00:00.000000Z");
    QTest::newRow("later in the same second")
        << qint64(1798761600999999) << QByteArray("2027-01-01T00:00:00.999999Z");
    QTest::newRow("the next second")
        << qint64(1798761601000000) << QByteArray("2027-01-01T00:00:01.000000Z");
    // The second is lower than in the row before, so a kept text may be reused only for an equal
    // second, not for one that is merely no later.
    QTest::newRow("a clock stepped back a second")
        << qint64(1798761600500000) << QByteArray("2027-01-01T00:00:00.500000Z");
    // Exactly 60 seconds on, the seconds field is 00 again but the minute differs, so comparing
    // that field alone would show a stale minute.
    QTest::newRow("a minute later, the same second of it")
        << qint64(1798761660500000) << QByteArray("2027-01-01T00:01:00.500000Z");
}

void TestTraceFormat::time()
{
    QFETCH(qint64, microseconds);
    QFETCH(QByteArray, shown);
    QCOMPARE(TraceFormat::time(microseconds), shown);
}

// Chunks of every length up to a few lines, both ways interleaved, read back byte for byte.
void TestTraceFormat::bytesComeBack()
{
    QRandomGenerator random(7);
    QByteArray trace;
    // Indexed by the direction's number: the cast of size % 2 below relies on the two directions
    // being 0 and 1, so even lengths go one way and odd ones the other.
    QByteArray sent[2];
    for (int size = 0; size < 100; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        const auto direction = Direction(size % 2);
        trace += TraceFormat::chunk(SomeTime + size, direction, bytes);
        if (size % 7 == 0)
            trace += TraceFormat::event(SomeTime + size, QStringLiteral("pipe connected"));
        sent[size % 2] += bytes;
    }
    const TraceReader read = TraceReader::read(trace);
    QCOMPARE(read.unreadable, QStringList());
    QVERIFY(read.lengthsAgree);
    QCOMPARE(read.deviceToPipe, sent[int(Direction::DeviceToPipe)]);
    QCOMPARE(read.pipeToDevice, sent[int(Direction::PipeToDevice)]);
    // One event for each multiple of 7 from 0 to 98, so 98 / 7 + 1 = 15; the number changes with
    // the loop's limit.
    QCOMPARE(read.events.size(), 15);
}

// A client's name comes from outside: a line break in it must not start a line that reads as
// a chunk.
void TestTraceFormat::eventsStayOneLine()
{
    const QByteArray line = TraceFormat::event(
        SomeTime, QStringLiteral("pipe refused process 1 (x\n2026-12-15T20:52:11.000642Z p>d 1)"));
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(line.endsWith('\n'));
    // Had the break survived, the rest of the name would stand on a line of its own, with a time
    // and p>d where a chunk has them.
    const TraceReader read = TraceReader::read(line);
    QCOMPARE(read.events.size(), 1);
    QCOMPARE(read.pipeToDevice, QByteArray());
}

QTEST_GUILESS_MAIN(TestTraceFormat)
#include "tst_traceformat.moc"
