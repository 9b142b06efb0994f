/*
 * Drives Rfc2217Port, and TcpDevice in the last case, over loopback sockets and compares what each
 * end saw. A typical case scripts the server's greeting and answers, builds the port with
 * portFor(), waits in openedAndReady() until negotiation is over, then exchanges bytes and checks
 * them against what the server recorded. Where warnings matter, a MessageLog collects them, and
 * where it is created decides which phase of the connection it covers. Cases share no state, since
 * each makes its own server and port. Waits are bounded, so a lost answer shows up as a failed
 * check and not as a hang.
 */
#include "accessserver.h"
#include "messagelog.h"
#include "netaddress.h"
#include "rfc2217port.h"
#include "tcpdevice.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// A remote serial port as the device, against a scripted access server on 127.0.0.1: what is
// negotiated and set, what the server answers and leaves out, and the bytes both ways.
class TestRfc2217 : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once per
    // row, so every row gets a fresh server and port.
    void settingsAnswered_data();
    void settingsAnswered();
    void everyByteValueBothWays_data();
    void everyByteValueBothWays();
    void suspendHoldsTheDevicesBytes_data();
    void suspendHoldsTheDevicesBytes();
    void breakHoldsBytesUntilItEnds_data();
    void breakHoldsBytesUntilItEnds();
    void lineErrorsCounted();
    void refusedConnectFailsTheOpen();
    void lostConnectionLosesTheDevice();
    void rawTcpSendsNoTelnet();
};

namespace {

// Telnet verbs and option numbers. The checks below also spell them as hex in byte strings: 0xfb
// is Will, 0xfd is Do, 0xfe is Dont, and 0x2c is ComPort.
constexpr quint8 Will = 251, Wont = 252, Do = 253, Dont = 254;
constexpr quint8 Binary = 0, Echo = 1, TerminalType = 24, ComPort = 44;

// Even parity and no flow control are chosen so that an answer of no parity or hardware flow
// differs visibly. A customRate of 0 leaves 115200 in force; a positive one is expected to replace
// it.
PortSettings settingsAt(qint32 customRate = 0)
{
    PortSettings settings{BAUD115200, DATA_8, PAR_EVEN, STOP_1, FLOW_OFF};
    settings.CustomBaudRate = customRate;
    return settings;
}

NetAddress addressOf(const QString &scheme, quint16 port)
{
    NetAddress address;
    address.scheme = scheme;
    address.host = QStringLiteral("127.0.0.1");
    address.port = port;
    return address;
}

// The port comes back unopened, which leaves the caller time to attach spies and logs. Callers
// declare the server first, so the port is destroyed before it.
std::unique_ptr<Rfc2217Port> portFor(const AccessServer &server,
                                     const PortSettings &settings = settingsAt())
{
    return std::make_unique<Rfc2217Port>(addressOf(QStringLiteral("rfc2217"), server.port()),
                                         settings);
}

// Opened and waited on until ready; the bound of the answers is well within the wait.
bool openedAndReady(DeviceEnd &end)
{
    // The spy has to exist before open(), or a ready signal emitted during the call would be
    // missed.
    QSignalSpy ready(&end, &DeviceEnd::ready);
    if (!end.open(QIODevice::ReadWrite))
        return false;
    // isReady() is asked first because wait() only notices a later emission and would run to its
    // timeout if the port were ready already.
    return end.isReady() || ready.wait(Rfc2217Port::AnswerLimitMs + 5000);
}

// Gives 256 + 64 + 256 = 576 bytes. The first block ends in 0xFF, so 65 of them stand in a row,
// which tests the doubling of 0xFF that telnet requires wherever the stream is cut.
QByteArray allByteValues()
{
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    return all + QByteArray(64, char(0xff)) + all;
}

// Collects over several turns of the event loop, since bytes arrive in pieces. After 10 s it
// returns what came, and any surplus read in the last turn is kept, so the caller's comparison
// catches both too few and too many.
QByteArray readFrom(DeviceEnd &end, qsizetype size)
{
    QByteArray got;
    QTest::qWaitFor(
        [&] {
            got += end.readAll();
            return got.size() >= size;
        },
        10000);
    return got;
}

// The whole write, as the pipe gives it: in turns, as room comes.
bool writeAll(DeviceEnd &end, const QByteArray &data)
{
    qsizetype at = 0;
    return QTest::qWaitFor(
        [&] {
            // A write of -1 counts as 0, so the position never moves backwards; a port that keeps
            // failing ends in the timeout and a false result.
            at += qMax<qint64>(0, end.write(data.constData() + at, data.size() - at));
            return at == data.size();
        },
        10000);
}

bool hasCommand(const AccessServer::Received &got, quint8 verb, quint8 option)
{
    return got.commands.contains(qMakePair(verb, option));
}

} // namespace

void TestRfc2217::settingsAnswered_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<bool>("dribbling");
    QTest::addColumn<int>("customRate");
    QTest::addColumn<QString>("inForce");
    QTest::addColumn<QStringList>("warnings");

    const QByteArray doComPort = AccessServer::command(Do, ComPort);
    const QByteArray usual =
        doComPort + AccessServer::command(Do, Binary) + AccessServer::command(Will, Binary);
    const QString asked = QStringLiteral("115200 8E1, flow none");
    QTest::newRow("DO first") << usual << "echo" << false << 0 << asked << QStringList{};
    QTest::newRow("WILL first") << AccessServer::command(Will, ComPort) << "echo" << false << 0
                                << asked << QStringList{};
    QTest::newRow("unknown options")
        << AccessServer::command(Will, Echo) + AccessServer::command(Do, TerminalType) +
               AccessServer::command(Will, 200) + usual
        << "echo" << false << 0 << asked << QStringList{};
    QTest::newRow("cut at every byte") << usual << "echo" << true << 0 << asked << QStringList{};
    // 65535 is 00 00 ff ff as a rate, so two 0xFF bytes must pass through the subnegotiation
    // doubled on the wire and come back as single values.
    QTest::newRow("0xFF in the values")
        << usual << "echo" << true << 0xffff << "65535 8E1, flow none" << QStringList{};
    QTest::newRow("rate clamped")
        << usual << "clamped" << false << 0 << "57600 8E1, flow none"
        << QStringList{"Serial port rfc2217://127.0.0.1:%1: the device runs at 57600 baud, not "
                       "the chosen 115200"};
    // The answer has the wrong length, so its value is not used: the chosen rate stays in the
    // summary and a warning says the real one is unknown.
    QTest::newRow("8-octet rate answer")
        << usual << "8 octets" << false << 0 << asked
        << QStringList{"the server answered SET-BAUDRATE with 8 bytes, not 4: the rate the "
                       "device runs is not known"};
    QTest::newRow("parity and flow other")
        << usual << "other" << false << 0 << "115200 8N1, flow hardware"
        << QStringList{"the device runs with no parity, not the chosen even",
                       "the device runs with hardware flow control, not the chosen none"};
    // Silence does not fail the open. The port still becomes ready once the limit has passed, with
    // the chosen settings in its summary.
    QTest::newRow("no answer")
        << usual << "none" << false << 0 << asked
        << QStringList{"the server did not answer SET-BAUDRATE within 3 s: the device may run "
                       "another rate",
                       "the server did not answer SET-CONTROL for the flow control within 3 s"};
    QTest::newRow("COM-PORT refused")
        << AccessServer::command(Dont, ComPort) << "echo" << false << 0 << asked
        << QStringList{"the server does not offer COM-PORT-OPTION (RFC 2217): the device's bytes "
                       "pass as plain telnet, with the settings the server gives it"};
    QTest::newRow("COM-PORT never offered")
        << QByteArray() << "none" << false << 0 << asked
        << QStringList{"the server does not offer COM-PORT-OPTION (RFC 2217)"};
}

void TestRfc2217::settingsAnswered()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, answers);
    QFETCH(bool, dribbling);
    QFETCH(int, customRate);
    QFETCH(QString, inForce);
    QFETCH(QStringList, warnings);

    AccessServer server;
    server.setGreeting(greeting);
    server.setDribbling(dribbling);
    // The lambda holds references to the fetched values, which are declared before the server and
    // so outlive it. Commands 1 to 5 set rate, data size, parity, stop bits and control; an empty
    // result stands for no answer.
    server.setAnswer([&](quint8 command, const QByteArray &value) {
        if (answers == QLatin1String("none"))
            return QByteArray();
        // The explicit length 4 is needed because the literal begins with a zero byte, where a
        // plain C string would end. 0x0000e100 is 57600.
        if (command == 1 && answers == QLatin1String("clamped"))
            return AccessServer::echoed(command, QByteArray("\x00\x00\xe1\x00", 4));
        if (command == 1 && answers == QLatin1String("8 octets"))
            return AccessServer::echoed(command, QByteArray(4, '\0') + value);
        if (command == 3 && answers == QLatin1String("other"))
            return AccessServer::echoed(command, QByteArray(1, 1));
        if (command == 5 && answers == QLatin1String("other"))
            return AccessServer::echoed(command, QByteArray(1, 3));
        return AccessServer::echoed(command, value);
    });
    // Created before the port opens, so that the warnings of the negotiation itself are collected.
    MessageLog log;
    const auto port = portFor(server, settingsAt(customRate));
    QVERIFY(openedAndReady(*port));
    QCOMPARE(port->lineInForce().summary(), inForce);
    for (const QString &warning : warnings) {
        // Only a text with a place marker goes through arg(), since Qt prints a warning of its own
        // when arg() finds none to fill.
        const QString expected =
            warning.contains(QLatin1String("%1")) ? warning.arg(server.port()) : warning;
        QVERIFY2(log.matching(expected).size() == 1, qPrintable(log.text()));
    }
    if (warnings.isEmpty())
        QVERIFY2(log.count() == 0, qPrintable(log.text()));

    // Every option the server offered was answered once, the unknown ones refused.
    const AccessServer::Received got = server.received();
    // An offer (0xfb, Will) is refused with Dont and a request (0xfd, Do) with Wont. Comparing
    // counts with 1 or 0 also catches a repeated refusal, which could set off a telnet negotiation
    // loop.
    QCOMPARE(got.commands.count(qMakePair(Dont, Echo)), greeting.contains("\xfb\x01") ? 1 : 0);
    QCOMPARE(got.commands.count(qMakePair(Wont, TerminalType)),
             greeting.contains("\xfd\x18") ? 1 : 0);
    // Option 200 is 0xc8 in the greeting.
    QCOMPARE(got.commands.count(qMakePair(Dont, quint8(200))),
             greeting.contains("\xfb\xc8") ? 1 : 0);
    // Do is sent just where the greeting opens with the server's own Will for COM-PORT. The port's
    // Will is expected in every row, even with an empty greeting, so it is not merely a reply.
    QCOMPARE(hasCommand(got, Do, ComPort), greeting.startsWith("\xff\xfb\x2c"));
    QVERIFY(hasCommand(got, Will, ComPort));
    // What was sent is what was chosen, 0xFF and all.
    if (greeting.contains(char(ComPort)) && !greeting.startsWith("\xff\xfe")) {
        // The rows with a refusal (0xff 0xfe at the start) or an empty greeting never reach this
        // point, as no settings are checked for them.
        const qint32 rate = customRate > 0 ? customRate : 115200;
        QByteArray expectedRate(1, 1);
        // Command 1, then the rate with its high byte first: 115200 is 0x0001c200, giving 01 00 01
        // c2 00. The QByteArray in the first sum matters, because two chars would be added as
        // integers.
        expectedRate += char(rate >> 24) + QByteArray(1, char(rate >> 16)) + char(rate >> 8) +
                        QByteArray(1, char(rate));
        QVERIFY(got.subnegotiations.contains(expectedRate));
        // Data size 8, then parity 3 (even), stop size 1 and control 1 (no flow control), each as
        // the command byte followed by its value.
        QVERIFY(got.subnegotiations.contains(QByteArray("\x02\x08")));
        QVERIFY(got.subnegotiations.contains(QByteArray("\x03\x03")));
        QVERIFY(got.subnegotiations.contains(QByteArray("\x04\x01")));
        QVERIFY(got.subnegotiations.contains(QByteArray("\x05\x01")));
    }
}

void TestRfc2217::everyByteValueBothWays_data()
{
    QTest::addColumn<bool>("dribbling");
    QTest::newRow("whole") << false;
    QTest::newRow("cut at every byte") << true;
}

void TestRfc2217::everyByteValueBothWays()
{
    QFETCH(bool, dribbling);
    AccessServer server;
    server.setGreeting(AccessServer::command(Do, ComPort));
    const auto port = portFor(server);
    QVERIFY(openedAndReady(*port));
    // Switched on only after the port is ready, so the cuts fall in the device's data and not in
    // the negotiation.
    server.setDribbling(dribbling);

    const QByteArray all = allByteValues();
    QVERIFY(writeAll(*port, all));
    QVERIFY(server.awaitData(all.size()));
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(server.received().data.toHex(), all.toHex());

    QByteArray doubled = all;
    // The server's side must escape by hand: 66 of the 576 bytes are 0xFF, so 642 go out and 576
    // must be read. A single 0xFF would be taken as the start of a telnet command.
    doubled.replace("\xff", "\xff\xff");
    server.send(doubled);
    QCOMPARE(readFrom(*port, all.size()).toHex(), all.toHex());
}

void TestRfc2217::suspendHoldsTheDevicesBytes_data()
{
    QTest::addColumn<bool>("resumed");
    QTest::newRow("SUSPEND then RESUME") << true;
    QTest::newRow("SUSPEND alone") << false;
}

void TestRfc2217::suspendHoldsTheDevicesBytes()
{
    QFETCH(bool, resumed);
    AccessServer server;
    server.setGreeting(AccessServer::command(Do, ComPort));
    const auto port = portFor(server);
    QVERIFY(openedAndReady(*port));
    MessageLog log;

    // 108 is FLOWCONTROL-SUSPEND and 109 below is FLOWCONTROL-RESUME, both in the server-to-client
    // numbering, which is the client's command plus 100.
    server.send(AccessServer::comPort(108, QByteArray()));
    QVERIFY(QTest::qWaitFor([&] { return port->writeRoom() == 0; }, 10000));
    // A suspended port takes 0 bytes, which differs from the -1 of a lost connection: the caller
    // may keep its data and try again.
    QCOMPARE(port->write("held"), 0);
    const QString notice = QStringLiteral("(FLOWCONTROL-SUSPEND without RESUME)");
    if (!resumed) {
        QVERIFY(QTest::qWaitFor([&] { return log.matching(notice).size() == 1; },
                                Rfc2217Port::SuspendNoticeMs + 5000));
        QCOMPARE(server.received().data, QByteArray());
        return;
    }
    // bytesWritten is what tells a writer that there is room again, even though nothing was
    // accepted in the meantime.
    QSignalSpy room(port.get(), &DeviceEnd::bytesWritten);
    server.send(AccessServer::comPort(109, QByteArray()));
    QVERIFY(room.wait());
    QCOMPARE(port->writeRoom(), NetDevice::WriteCapacity);
    QCOMPARE(port->write("free"), 4);
    QVERIFY(server.awaitData(4));
    // "held" must not turn up here: it was never taken, so it was not queued either.
    QCOMPARE(server.received().data, QByteArray("free"));
    QCOMPARE(log.matching(notice).size(), 0);
}

void TestRfc2217::breakHoldsBytesUntilItEnds_data()
{
    QTest::addColumn<quint8>("offAnswer");
    // Number of log messages expected over the whole connection, not per break.
    QTest::addColumn<int>("quirkWords");
    // Under SET-CONTROL, 5 is BREAK ON and 6 is BREAK OFF.
    QTest::newRow("OFF answered as OFF") << quint8(6) << 0;
    QTest::newRow("OFF answered as ON") << quint8(5) << 1;
}

void TestRfc2217::breakHoldsBytesUntilItEnds()
{
    QFETCH(quint8, offAnswer);
    QFETCH(int, quirkWords);
    AccessServer server;
    server.setGreeting(AccessServer::command(Do, ComPort));
    server.setAnswer([&](quint8 command, const QByteArray &value) {
        if (command == 5 && value == QByteArray(1, 6))
            return AccessServer::echoed(command, QByteArray(1, char(offAnswer)));
        return AccessServer::echoed(command, value);
    });
    const auto port = portFor(server);
    QVERIFY(openedAndReady(*port));
    MessageLog log;

    // An empty string means the break was accepted; otherwise the text gives the reason, as the
    // raw TCP case shows.
    QCOMPARE(port->sendBreak(50), QString());
    QVERIFY(server.awaitSubnegotiation(QByteArray("\x05\x05")));
    // The port still accepts bytes during a break and holds them itself, unlike under SUSPEND,
    // where it takes none.
    QCOMPARE(port->write("after"), 5);
    QVERIFY(server.awaitData(5));
    // One snapshot, taken as soon as the bytes have arrived. Finding BREAK OFF already in it is
    // what shows the order.
    const AccessServer::Received got = server.received();
    QCOMPARE(got.data, QByteArray("after"));
    // The bytes came only once the break was over.
    QVERIFY(got.subnegotiations.contains(QByteArray("\x05\x06")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return log.matching(QStringLiteral("answered BREAK OFF as BREAK ON")).size() ==
                   quirkWords;
        },
        2000));
    // A second break gets the same odd answer, yet the count below stays at quirkWords: the
    // message is given once per connection.
    QCOMPARE(port->sendBreak(10), QString());
    QVERIFY(QTest::qWaitFor(
        [&] { return server.received().subnegotiations.count("\x05\x06") == 2; }, 5000));
    QCOMPARE(log.matching(QStringLiteral("answered BREAK OFF as BREAK ON")).size(), quirkWords);
}

void TestRfc2217::lineErrorsCounted()
{
    AccessServer server;
    server.setGreeting(AccessServer::command(Do, ComPort));
    const auto port = portFor(server);
    QVERIFY(openedAndReady(*port));
    MessageLog log;
    // Overrun, then a clean report, then parity and framing: two errors, two runs.
    server.send(AccessServer::comPort(106, QByteArray(1, 0x02)) +
                AccessServer::comPort(106, QByteArray(1, 0x60)) +
                AccessServer::comPort(106, QByteArray(1, 0x0c)) + QByteArray("x"));
    // "x" follows the three reports in the same stream, so once it is read they have been handled
    // and the counts can be checked without a further wait.
    QCOMPARE(readFrom(*port, 1), QByteArray("x"));
    // 0x02 is overrun, 0x60 has no error bits, and 0x0c is parity 0x04 plus framing 0x08. The last
    // report counts once despite its two bits, and the clean one between them makes the second
    // error a new run with its own message.
    QCOMPARE(port->lostOnLine(), 2);
    QCOMPARE(log.matching(QStringLiteral("the server reports line errors")).size(), 2);
    QCOMPARE(log.matching(QStringLiteral("(parity, framing)")).size(), 1);
}

void TestRfc2217::refusedConnectFailsTheOpen()
{
    quint16 unused = 0;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of the
        // block, which leaves a number where nothing is expected to listen.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        unused = probe.serverPort();
    }
    Rfc2217Port port(addressOf(QStringLiteral("rfc2217"), unused), settingsAt());
    QSignalSpy failed(&port, &DeviceEnd::openFailed);
    // open() succeeds although the connection will fail, because connecting goes on in the
    // background. Until it is settled the port is not ready and has no write room; the failure
    // arrives as openFailed and closes the port.
    QVERIFY(port.open(QIODevice::ReadWrite));
    QVERIFY(!port.isReady());
    QCOMPARE(port.writeRoom(), 0);
    QVERIFY(failed.wait());
    QVERIFY(!port.isOpen());
    QCOMPARE(
        port.failureReason(),
        QStringLiteral("connection refused by 127.0.0.1:%1: nothing listens there").arg(unused));
}

void TestRfc2217::lostConnectionLosesTheDevice()
{
    AccessServer server;
    server.setGreeting(AccessServer::command(Do, ComPort));
    const auto port = portFor(server);
    QVERIFY(openedAndReady(*port));
    QSignalSpy lost(port.get(), &DeviceEnd::deviceLost);
    server.dropClient();
    QVERIFY(lost.wait());
    QCOMPARE(lost.count(), 1);
    // Unlike a failed open, a loss leaves the port open, and writes then report -1.
    QVERIFY(port->isOpen());
    QCOMPARE(port->write("dropped"), -1);
}

void TestRfc2217::rawTcpSendsNoTelnet()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    MessageLog log;
    TcpDevice port(addressOf(QStringLiteral("tcp"), server.serverPort()), settingsAt());
    QVERIFY(openedAndReady(port));
    // The connection may already have been accepted while openedAndReady() ran the event loop, so
    // the pending queue is looked at before waiting for a new one.
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(10000));
    // The socket is a child of the server, which deletes it.
    QTcpSocket *peer = server.nextPendingConnection();
    QVERIFY(log.matching(QStringLiteral("a raw TCP port keeps the settings the server gives "
                                        "it; the chosen 115200 8E1, flow none are not sent"))
                .size() == 1);
    QCOMPARE(port.sendBreak(10), QStringLiteral("a raw TCP port cannot send a break: use "
                                                "rfc2217:// with a server that offers RFC 2217"));

    const QByteArray all = allByteValues();
    QVERIFY(writeAll(port, all));
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += peer->readAll();
            return got.size() >= all.size();
        },
        10000));
    // An exact match also rules out negotiation bytes in front and doubled 0xFF: all 576 bytes
    // pass unchanged, here and on the way back.
    QCOMPARE(got.toHex(), all.toHex());
    peer->write(all);
    QCOMPARE(readFrom(port, all.size()).toHex(), all.toHex());
}

// The event loop is needed for sockets and signals, but no GUI. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestRfc2217)
#include "tst_rfc2217.moc"
