/*
 * Checks that file names, which the system takes as bytes, survive being held as text, can be
 * shown on one line, and are refused when too long. Bytes go through SystemText::fromBytes into a
 * QString and must come back from toBytes unchanged, valid UTF-8 or not, while isUtf8 tells the
 * two kinds apart. printable works on that same text, and SystemPath::problem answers with an
 * empty string for a path that can be used.
 */
#include "systempath.h"
#include "systemtext.h"

#include <QtTest>

namespace {

// An absolute path of that many bytes whose names stay far below the limit of one name.
QString pathOf(qsizetype bytes)
{
    // Slashes at 0, 100, 200 and so on make the path absolute, with names of 99 letters between
    // them. 4095 bytes end in a name of 94 letters behind the slash at 4000.
    QString path(bytes, QLatin1Char('a'));
    for (qsizetype at = 0; at < bytes; at += 100)
        path[at] = QLatin1Char('/');
    return path;
}

} // namespace

class TestSystemText : public QObject
{
    Q_OBJECT

private slots:
    void bytesComeBackAsGiven_data();
    void bytesComeBackAsGiven();
    void printableStaysOneLine_data();
    void printableStaysOneLine();
    void pathsTheSystemCannotTake_data();
    void pathsTheSystemCannotTake();
};

void TestSystemText::bytesComeBackAsGiven_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Whether a library that decodes and encodes it would reach the same file.
    QTest::addColumn<bool>("utf8");

    QTest::newRow("ASCII") << QByteArray("/dev/ttyUSB0") << true;
    QTest::newRow("UTF-8 beyond ASCII")
        << QByteArray("vm1\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8d") << true;
    QTest::newRow("a Latin-1 letter") << QByteArray("tty\xe9") << false;
    QTest::newRow("a byte that starts nothing") << QByteArray("sock\xff") << false;
    QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << false;
    QTest::newRow("a sequence cut short") << QByteArray("a\xe2\x82") << false;
    // These two bytes would spell a slash in a longer form than needed, which UTF-8 forbids. Read
    // as a slash, they would turn one name into two.
    QTest::newRow("an overlong slash") << QByteArray("a\xc0\xaf") << false;
    QTest::newRow("an encoded surrogate") << QByteArray("a\xed\xa0\x80z") << false;
    // It would be U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("control characters") << QByteArray("a\nb\x1b") << true;
}

// A path with bytes that are not UTF-8 must still name the same file.
void TestSystemText::bytesComeBackAsGiven()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);

    const QString text = SystemText::fromBytes(bytes);
    // QString::fromUtf8 puts a replacement character for bytes it cannot decode, so a text made
    // that way could not give them back.
    QCOMPARE(SystemText::toBytes(text), bytes);
    QCOMPARE(SystemText::isUtf8(text), utf8);
    if (utf8)
        QCOMPARE(text, QString::fromUtf8(bytes));
}

void TestSystemText::printableStaysOneLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("vm 1") << QStringLiteral("vm 1");
    QTest::newRow("beyond ASCII") << QByteArray("vm1\xc3\xa9") << QStringLiteral("vm1\u00e9");
    QTest::newRow("a line break") << QByteArray("vm\n1") << QStringLiteral("vm\\n1");
    QTest::newRow("a carriage return and a tab")
        << QByteArray("a\rb\tc") << QStringLiteral("a\\rb\\tc");
    // Only the escape byte is written out; the [2J behind it is printable and stays.
    QTest::newRow("an escape sequence") << QByteArray("\x1b[2J") << QStringLiteral("\\x1b[2J");
    QTest::newRow("delete") << QByteArray("a\x7f") << QStringLiteral("a\\x7f");
    QTest::newRow("a byte that is not UTF-8")
        << QByteArray("tty\xe9") << QStringLiteral("tty\\xe9");
}

void TestSystemText::printableStaysOneLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    QCOMPARE(SystemText::printable(SystemText::fromBytes(bytes)), shown);
}

void TestSystemText::pathsTheSystemCannotTake_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("refused");

    QTest::newRow("a device") << QStringLiteral("/dev/ttyUSB0") << false;
    // Linux counts the terminating zero in its limit of 4096, so 4095 bytes are the longest path.
    // The limit of 255 for one name counts no zero.
    QTest::newRow("4095 bytes") << pathOf(4095) << false;
    QTest::newRow("4096 bytes") << pathOf(4096) << true;
    QTest::newRow("a name of 255 bytes") << "/dev/" + QString(255, QLatin1Char('n')) << false;
    QTest::newRow("a name of 256 bytes") << "/dev/" + QString(256, QLatin1Char('n')) << true;
    // Two bytes each in UTF-8: the limit is on bytes, not on letters.
    QTest::newRow("a name of 128 two-byte letters")
        << "/dev/" + QString(128, QChar(0x00e9)) << true;
}

void TestSystemText::pathsTheSystemCannotTake()
{
    QFETCH(QString, path);
    QFETCH(bool, refused);

    QCOMPARE(!SystemPath::problem(path).isEmpty(), refused);
}

QTEST_GUILESS_MAIN(TestSystemText)
#include "tst_systemtext.moc"
