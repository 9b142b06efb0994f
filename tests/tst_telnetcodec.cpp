/*
 * Feeds byte streams to TelnetCodec and compares what comes out: decoded pieces, answers and
 * COM-PORT state. Qt Test runs the split test once per row of its `_data` table, and each row
 * holds the stream and everything expected from it. Pieces and state are turned into text first,
 * so that rows stay short and a mismatch can be read. Two smaller tests cover the other direction,
 * what the codec encodes and what it sends at the start.
 */
#include "telnetcodec.h"

#include <QStringList>
#include <QTest>

// What a remote serial port's server sends, decoded the same however the stream is cut, and the
// answers the client gives to the server's requests.
class TestTelnetCodec : public QObject
{
    Q_OBJECT

private slots:
    void decodesTheSameAtEverySplit_data();
    void decodesTheSameAtEverySplit();
    void encodesDataAndValuesWithIacDoubled();
    void startsByAskingForComPortAndBinary();
};

namespace {

constexpr char Iac = char(0xff);

// Takes ints because a braced 0xff would not convert to a signed char without a cast.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// "data 41 42", "cmd 251 1", "sb 44 65 00": one line per piece, data that follows data joined, so
// that pieces from several reads compare with those of one.
QStringList described(const QList<TelnetCodec::Piece> &pieces)
{
    QStringList lines;
    QString joined;
    for (const TelnetCodec::Piece &piece : pieces) {
        const QString hex = QString::fromLatin1(piece.bytes.toHex(' '));
        if (piece.kind == TelnetCodec::Piece::Data) {
            joined += (joined.isEmpty() ? QString() : QStringLiteral(" ")) + hex;
            continue;
        }
        // Data gathered so far goes out before the piece that interrupts it, which keeps the order
        // of the stream; the exchange empties `joined` for the next run.
        if (!joined.isEmpty())
            lines << QStringLiteral("data ") + std::exchange(joined, QString());
        const QString kind = piece.kind == TelnetCodec::Piece::Command ? QStringLiteral("cmd")
                                                                       : QStringLiteral("sb");
        // The code is printed in decimal and the bytes in hex, so DO for option 44 reads "cmd 253
        // 2c". A command without an option leaves a trailing space, which trimmed() removes.
        lines << QStringLiteral("%1 %2 %3").arg(kind).arg(piece.code).arg(hex).trimmed();
    }
    if (!joined.isEmpty())
        lines << QStringLiteral("data ") + joined;
    return lines;
}

QString comPortState(const TelnetCodec &codec)
{
    return codec.isComPortAgreed()    ? QStringLiteral("agreed")
           : codec.isComPortRefused() ? QStringLiteral("refused")
                                      : QStringLiteral("open");
}

} // namespace

void TestTelnetCodec::decodesTheSameAtEverySplit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("comPort");

    const QByteArray none;
    QTest::newRow("plain data") << QByteArray("hello") << QStringList{"data 68 65 6c 6c 6f"} << none
                                << "open";
    QTest::newRow("0xFF doubled in data, runs of it")
        << bytes({0x41, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x42})
        << QStringList{"data 41 ff ff ff 42"} << none << "open";
    // 250 opens the value and 255 240 closes it; the two doubled pairs between them count as two
    // bytes of 0xff.
    QTest::newRow("value with 0xFF doubled")
        << bytes({0xff, 250, 44, 101, 0x00, 0xff, 0xff, 0xff, 0xff, 0x01, 0xff, 240, 0x43})
        << QStringList{"sb 44 65 00 ff ff 01", "data 43"} << none << "open";
    QTest::newRow("data around a subnegotiation")
        << bytes({0x30, 0xff, 250, 44, 106, 0x02, 0xff, 240, 0xff, 0xff, 0x31})
        << QStringList{"data 30", "sb 44 6a 02", "data ff 31"} << none << "open";
    // 255 241 inside the value ends it: the piece is still delivered, then the command itself, and
    // 0x32 is data again.
    QTest::newRow("subnegotiation without SE")
        << bytes({0xff, 250, 44, 107, 0x30, 0xff, 241, 0x32})
        << QStringList{"sb 44 6b 30", "cmd 241", "data 32"} << none << "open";
    QTest::newRow("commands without an option")
        << bytes({0xff, 241, 0xff, 249, 0x33}) << QStringList{"cmd 241", "cmd 249", "data 33"}
        << none << "open";
    // These answer the requests start() made, so replying to them would be one message too many.
    QTest::newRow("COM-PORT offered with DO, BINARY both ways")
        << bytes({0xff, 253, 44, 0xff, 253, 0, 0xff, 251, 0})
        << QStringList{"cmd 253 2c", "cmd 253 00", "cmd 251 00"} << none << "agreed";
    // start() offers COM-PORT with WILL and does not ask for it with DO, so the server's own WILL
    // gets a DO back.
    QTest::newRow("COM-PORT offered with WILL")
        << bytes({0xff, 251, 44}) << QStringList{"cmd 251 2c"} << bytes({0xff, 253, 44})
        << "agreed";
    QTest::newRow("COM-PORT refused")
        << bytes({0xff, 254, 44}) << QStringList{"cmd 254 2c"} << none << "refused";
    QTest::newRow("SGA accepted, asked once")
        << bytes({0xff, 251, 3, 0xff, 251, 3}) << QStringList{"cmd 251 03", "cmd 251 03"}
        << bytes({0xff, 253, 3}) << "open";
    // WILL is refused with DONT (254) and DO with WONT (252). Option 3 is refused here as DO,
    // though the row above accepts it as WILL.
    QTest::newRow("unknown options refused once each")
        << bytes({0xff, 251, 1, 0xff, 253, 24, 0xff, 251, 1, 0xff, 253, 24, 0xff, 253, 3})
        << QStringList{"cmd 251 01", "cmd 253 18", "cmd 251 01", "cmd 253 18", "cmd 253 03"}
        << bytes({0xff, 254, 1, 0xff, 252, 24, 0xff, 252, 3}) << "open";
    QTest::newRow("refusals acknowledged, no answer to them")
        << bytes({0xff, 251, 1, 0xff, 252, 1, 0xff, 254, 1})
        << QStringList{"cmd 251 01", "cmd 252 01", "cmd 254 01"} << bytes({0xff, 254, 1}) << "open";
    // The first WILL answers the DO from start() and gets no reply; only the first WONT changes
    // anything, and gets DONT.
    QTest::newRow("BINARY withdrawn is acknowledged once")
        << bytes({0xff, 251, 0, 0xff, 252, 0, 0xff, 252, 0})
        << QStringList{"cmd 251 00", "cmd 252 00", "cmd 252 00"} << bytes({0xff, 254, 0}) << "open";
}

void TestTelnetCodec::decodesTheSameAtEverySplit()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, reply);
    QFETCH(QString, comPort);

    // Cut after `cut` bytes, and then after every byte, as the socket might give them.
    for (qsizetype cut = 1; cut <= stream.size(); ++cut) {
        for (const bool everyByte : {false, true}) {
            TelnetCodec codec;
            // The rows expect a codec that has already made its requests. Their bytes are
            // discarded here, so `answered` holds only replies to the stream.
            codec.start();
            QList<TelnetCodec::Piece> got;
            QByteArray answered;
            qsizetype at = 0;
            while (at < stream.size()) {
                // With 8 bytes and a cut of 3 the reads are 3 and 5; a cut of 8 gives the whole
                // stream in one read.
                const qsizetype size = everyByte ? 1 : (at == 0 ? cut : stream.size() - at);
                got += codec.decode(stream.mid(at, size), &answered);
                at += size;
            }
            const QByteArray where = QByteArray::number(everyByte ? 1 : cut);
            QVERIFY2(described(got) == pieces, where.constData());
            QCOMPARE(answered.toHex(' '), reply.toHex(' '));
            QCOMPARE(comPortState(codec), comPort);
        }
    }
}

void TestTelnetCodec::encodesDataAndValuesWithIacDoubled()
{
    const QByteArray data = bytes({0x00, 0xff, 0x41, 0xff, 0xff});
    QCOMPARE(TelnetCodec::encodeData(data.constData(), data.size()).toHex(' '),
             QByteArray("00 ff ff 41 ff ff ff ff"));
    // Only the value's 0xff bytes are doubled; the framing ff fa and ff f0 stay single.
    QCOMPARE(TelnetCodec::subnegotiation(44, bytes({1, 0x00, 0x00, 0xff, 0xff})).toHex(' '),
             QByteArray("ff fa 2c 01 00 00 ff ff ff ff ff f0"));

    // What goes out comes back as it was.
    TelnetCodec codec;
    QByteArray reply;
    // Putting 0xff after each value places 1 to 255 directly behind one, so 250 or 240 would be
    // taken for a command if doubling failed. The 512 bytes hold 257 of 0xff and encode to 769.
    const QByteArray all = [] {
        QByteArray every;
        for (int value = 0; value < 256; ++value)
            every.append(char(value)).append(Iac);
        return every;
    }();
    const auto pieces = codec.decode(TelnetCodec::encodeData(all.constData(), all.size()), &reply);
    // Doubled bytes must not break the data into several pieces within one read.
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces.first().bytes, all);
}

void TestTelnetCodec::startsByAskingForComPortAndBinary()
{
    TelnetCodec codec;
    // WILL 44, WILL 0, DO 0: BINARY is negotiated for each direction separately. The state stays
    // open until the server answers.
    QCOMPARE(codec.start().toHex(' '), QByteArray("ff fb 2c ff fb 00 ff fd 00"));
    QCOMPARE(comPortState(codec), QStringLiteral("open"));
}

QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
