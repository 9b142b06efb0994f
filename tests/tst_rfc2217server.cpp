/*
 * Runs the program as the server and lets different clients drive it, while the test holds the far
 * end of the pseudo-terminal. Served picks a port and starts the program; a case waits for
 * serving() before a client connects. From then on, client and terminal are compared: bytes in
 * both directions, the rate the terminal runs, and the log's word that the line went back to its
 * first settings when the client left. The scripted client builds its telnet bytes by hand with
 * subnegotiation() and rate(), and counts in the trace how often the line was really set.
 */
#include "headlessprogram.h"
#include "pseudoterminal.h"
#include "tracereader.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

#include <signal.h>

// The real program as an RFC 2217 access server for a pseudo-terminal, against real clients on
// 127.0.0.1: pyserial's, gensio's, the program's own, and a scripted one that misbehaves.
class TestRfc2217Server : public QObject
{
    Q_OBJECT

private slots:
    void pyserialDrivesTheLine();
    void gensioPassesBytes();
    void ownClientEndToEnd();
    void misbehavingClient_data();
    void misbehavingClient();
};

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");
const QString Gensiot = QStringLiteral("/usr/bin/gensiot");
// The trace's words for one change of the line; misbehavingClient() counts the events that hold
// them.
const QByteArray LineSet = "line set by the client";

// Port 0 lets the system choose. The probe closes on return, which frees the number for the
// program to bind.
quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray allByteValues()
{
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    return all + QByteArray(100, char(0xff)) + all;
}

// The program serving the terminal on a port of its own.
struct Served
{
    // The options in more come last on the command line, after the terminal and the address to
    // serve.
    explicit Served(PseudoTerminal &device, const QStringList &more = {})
        : port(unusedPort())
        , url(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port))
        , program(QStringList{"--port", device.slavePath(), "--pipe", url, "--listen"} + more)
    {
    }
    bool serving() { return program.awaitLog(QStringLiteral("serving, waiting for a client")); }
    // With the terminal there, the program serves it.
    bool serving(const PseudoTerminal &device) { return device.isOpen() && serving(); }
    // For a failed serving(): the terminal's own error if it never opened, else all that the
    // program logged.
    QString problem(const PseudoTerminal &device)
    {
        return device.isOpen() ? program.logText() : device.errorString();
    }

    // These three are initialised in the order declared here: url is made from port, and program
    // starts with url. Moving them would hand over values not yet set.
    quint16 port;
    QString url;
    Headless program;
};

// Its errors go to the test's own.
void startClient(QProcess &client, const QString &program, const QStringList &arguments)
{
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(program, arguments);
}

// A line from the client's output, as it comes.
QByteArray awaitLine(QProcess &process)
{
    (void)QTest::qWaitFor(
        [&] { return process.canReadLine() || process.state() != QProcess::Running; },
        Headless::WaitMs);
    // Empty when the client ended or the time ran out without a full line, so the caller's
    // comparison fails rather than hangs.
    return process.readLine().trimmed();
}

QByteArray readFrom(PseudoTerminal &device, qsizetype size)
{
    return device.read(size, Headless::WaitMs);
}

// A COM-PORT-OPTION request or answer in telnet framing: IAC SB 44, the command, the value, IAC
// SE. A 0xff within the value is doubled, or it would be read as the start of a telnet command.
// Command 1 with rate(19200) gives ff fa 2c 01 00 00 4b 00 ff f0.
QByteArray subnegotiation(quint8 command, const QByteArray &value)
{
    QByteArray escaped = value;
    escaped.replace("\xff", "\xff\xff");
    return QByteArray("\xff\xfa\x2c", 3) + char(command) + escaped + QByteArray("\xff\xf0", 2);
}

// Four bytes, most significant first, as RFC 2217 sends a rate: 19200 becomes 00 00 4b 00.
QByteArray rate(quint32 bitsPerSecond)
{
    QByteArray value(4, Qt::Uninitialized);
    qToBigEndian(bitsPerSecond, value.data());
    return value;
}

// pyserial's client, told by lines on its input when to go on.
const char PyserialScript[] = R"(
import sys, serial
port = serial.serial_for_url(sys.argv[1], baudrate=57600, timeout=10)
data = bytes(range(256)) + b'\xff' * 100 + bytes(range(256))
print('open', flush=True)
port.write(data)
port.flush()
got = port.read(len(data))
print('read', got.hex(), flush=True)
sys.stdin.readline()
port.baudrate = 115200
print('rate', flush=True)
sys.stdin.readline()
port.send_break(0.1)
port.dtr = False
port.rts = False
port.dtr = True
port.rts = True
print('lines', flush=True)
port.close()
)";

} // namespace

void TestRfc2217Server::pyserialDrivesTheLine()
{
    if (!QFile::exists(Python))
        QSKIP("Debian's python3 with pyserial is not installed");
    PseudoTerminal device;
    Served server(device);
    QVERIFY2(server.serving(device), qPrintable(server.problem(device)));
    QProcess client;
    startClient(client, Python, {"-c", PyserialScript, server.url});
    QVERIFY(client.waitForStarted());
    // Script and test run in lockstep: the script prints a word after each step and waits for
    // bytes or a newline before the next, so the terminal is looked at while nothing changes it.
    QCOMPARE(awaitLine(client), QByteArray("open"));
    const QByteArray all = allByteValues();
    QCOMPARE(readFrom(device, all.size()), all);
    QCOMPARE(device.lineSettings().baudRate, 57600);
    QCOMPARE(device.write(all), qint64(all.size()));
    QCOMPARE(awaitLine(client), QByteArray("read ") + all.toHex());
    client.write("\n");
    QCOMPARE(awaitLine(client), QByteArray("rate"));
    // pyserial's setter returns only after the server has acknowledged the rate, so the terminal
    // must run it by the time the word is printed.
    QCOMPARE(device.lineSettings().baudRate, 115200);
    client.write("\n");
    // Without ign_set_control, an unanswered or wrongly answered DTR, RTS or break fails here.
    QCOMPARE(awaitLine(client), QByteArray("lines"));
    QVERIFY(client.waitForFinished(Headless::WaitMs));
    QCOMPARE(client.exitCode(), 0);
    QVERIFY2(server.program.awaitLog(QStringLiteral("back to 9600 8N1, flow none, as started")),
             qPrintable(server.program.logText()));
    // The next client must find the line as the program started it, not with the last one's
    // 115200.
    QCOMPARE(device.lineSettings().baudRate, 9600);
}

void TestRfc2217Server::gensioPassesBytes()
{
    if (!QFile::exists(Gensiot))
        QSKIP("gensio-bin is not installed");
    PseudoTerminal device;
    Served server(device);
    QVERIFY2(server.serving(device), qPrintable(server.problem(device)));
    QProcess client;
    startClient(
        client, Gensiot,
        {"-i", "stdio(self)", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(server.port)});
    // This also shows that gensiot started and reached the port, so nothing is written before
    // there is a connection.
    QVERIFY(server.program.awaitLog(QStringLiteral("connected")));
    const QByteArray toDevice = QByteArray("to the device \xff\xff\x01 end", 23);
    client.write(toDevice);
    QCOMPARE(readFrom(device, toDevice.size()), toDevice);
    const QByteArray fromDevice = QByteArray("from the device \xff\x00\xff end", 22);
    QCOMPARE(device.write(fromDevice), qint64(fromDevice.size()));
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += client.readAllStandardOutput();
            return got.size() >= fromDevice.size();
        },
        Headless::WaitMs);
    QCOMPARE(got, fromDevice);
    client.kill();
    client.waitForFinished();
}

void TestRfc2217Server::ownClientEndToEnd()
{
    PseudoTerminal device;
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    Served server(device);
    QVERIFY2(server.serving(), qPrintable(server.program.logText()));
    QTemporaryDir directory;
    const QString pipe = directory.filePath(QStringLiteral("vm.sock"));
    // A second instance of the program is the client here. Bytes go from the local socket through
    // its pipe, over RFC 2217 to the first instance and on to the terminal, and the same way back.
    Headless user(
        {"--port", server.url, "--baud", "57600", "--parity", "even", "--pipe", pipe, "--listen"});
    QVERIFY2(user.awaitLog(QStringLiteral("device %1: open").arg(server.url)),
             qPrintable(user.logText() + server.program.logText()));
    QCOMPARE(device.lineSettings().baudRate, 57600);
    QLocalSocket vm;
    (void)QTest::qWaitFor(
        [&] {
            vm.connectToServer(pipe);
            return vm.waitForConnected(1000);
        },
        Headless::WaitMs);
    // The wait's result is dropped above, so the state tells whether a try succeeded.
    QVERIFY(vm.state() == QLocalSocket::ConnectedState);
    const QByteArray all = allByteValues();
    vm.write(all);
    QCOMPARE(readFrom(device, all.size()), all);
    QCOMPARE(device.write(all), qint64(all.size()));
    QByteArray got;
    while (got.size() < all.size() && (vm.bytesAvailable() > 0 || vm.waitForReadyRead(10000)))
        got += vm.readAll();
    QCOMPARE(got, all);
}

// How a client may misbehave; each ends with a well-formed SET-BAUDRATE, which must be answered
// with the rate the terminal then runs, and set once however often it came.
void TestRfc2217Server::misbehavingClient_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<int>("repeats");
    // What the server must send for before, as one unbroken run. Empty marks the row whose first
    // client vanishes, and a second one then does the rest.
    QTest::addColumn<QByteArray>("answers");
    // How many changes of the line the trace must show over the server's whole run.
    QTest::addColumn<int>("settingsMade");

    // WILL COM-PORT-OPTION, WILL BINARY and DO BINARY. The length is given because the zero bytes
    // would otherwise end the string.
    const QByteArray agree("\xff\xfb\x2c\xff\xfb\x00\xff\xfd\x00", 9);
    // Command 4 asks for two stop bits and is answered as 104, the command plus 100. With the rate
    // that follows, the line is set twice.
    QTest::newRow("split at every byte")
        << agree + subnegotiation(4, "\x02") << true << 1 << subnegotiation(104, "\x02") << 2;
    // WILL 0x63 must be refused with DONT, and DO 0x4d with WONT. The subnegotiation of the
    // refused option and the commands 50 and 105 must change nothing, which leaves the rate as the
    // one setting.
    QTest::newRow("unknown options")
        << agree + QByteArray("\xff\xfb\x63\xff\xfd\x4d\xff\xfa\x63zz\xff\xf0", 13) +
               subnegotiation(50, "what") + subnegotiation(105, "\x01")
        << false << 1 << QByteArray("\xff\xfe\x63\xff\xfc\x4d", 6) << 1;
    QTest::newRow("a flood of the same settings")
        << agree << false << 300 << subnegotiation(101, rate(19200)).repeated(300) << 1;
    // Cut off after two of the rate's four bytes. Nothing may come of it, so the one setting
    // counted is the second client's.
    QTest::newRow("vanished mid-subnegotiation")
        << QByteArray("\xff\xfa\x2c\x01\x00\x00", 6) << false << 1 << QByteArray() << 1;
}

void TestRfc2217Server::misbehavingClient()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, byteByByte);
    QFETCH(int, repeats);
    QFETCH(QByteArray, answers);
    QFETCH(int, settingsMade);

    PseudoTerminal device;
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    QTemporaryDir directory;
    const QString trace = directory.filePath(QStringLiteral("trace.txt"));
    auto server = std::make_unique<Served>(device, QStringList{"--trace", trace});
    QVERIFY2(server->serving(), qPrintable(server->program.logText()));
    QTcpSocket client;
    const bool vanishes = answers.isEmpty();
    if (vanishes) {
        QTcpSocket gone;
        gone.connectToHost(QHostAddress::LocalHost, server->port);
        QVERIFY(gone.waitForConnected(Headless::WaitMs));
        gone.write(before);
        QVERIFY(gone.waitForBytesWritten(Headless::WaitMs));
        gone.disconnectFromHost();
        // The second client connects only after the server has noticed the first one leave.
        QVERIFY(server->program.awaitLog(QStringLiteral("left")));
        // The half request was the first client's; the second starts with plain data and
        // negotiates nothing beforehand.
        before.clear();
    }
    client.connectToHost(QHostAddress::LocalHost, server->port);
    QVERIFY(client.waitForConnected(Headless::WaitMs));
    const QByteArray script = before + "data" + subnegotiation(1, rate(19200)).repeated(repeats);
    // Either one pass with the whole script, or one byte at a time with a pause, so that the
    // server has to keep its place in a sequence from one read to the next.
    for (qsizetype at = 0; at < script.size(); at += byteByByte ? 1 : script.size()) {
        client.write(script.mid(at, byteByByte ? 1 : -1));
        QVERIFY(client.waitForBytesWritten(Headless::WaitMs));
        if (byteByByte)
            QTest::qWait(2);
    }
    // Only the plain bytes may reach the terminal; whatever is telnet around them must be taken
    // out.
    QCOMPARE(readFrom(device, 4), QByteArray("data"));
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += client.readAll();
            return got.count(subnegotiation(101, rate(19200))) >= repeats &&
                   (answers.isEmpty() || got.contains(answers));
        },
        Headless::WaitMs);
    QVERIFY2(got.contains(answers), got.toHex(' ').constData());
    // The wait ends at this count or above it; here an answer too many fails as well.
    QCOMPARE(got.count(subnegotiation(101, rate(19200))), repeats);
    QCOMPARE(device.lineSettings().baudRate, 19200);
    client.disconnectFromHost();
    QVERIFY(server->program.awaitLog(QStringLiteral("back to 9600")));
    // The program has ended before its trace is read, so the file holds all it wrote.
    QCOMPARE(server->program.finish(SIGTERM), 0);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TraceReader read = TraceReader::read(file.readAll());
    const QStringList set = read.events.filter(QString::fromLatin1(LineSet));
    // The same rate again and again sets the line once.
    QCOMPARE(set.size(), settingsMade);
}

QTEST_GUILESS_MAIN(TestRfc2217Server)
#include "tst_rfc2217server.moc"
