/*
 * Starts a server and then the program as its client, and checks that line settings and bytes get
 * through. A case waits for the log to say that the device is open before it connects to the pipe.
 * Bytes written there are read at the pseudo-terminal and sent back, or come back from pyserial's
 * own loop. Settings are read from the terminal itself, so they show what the server applied, not
 * what the program says it asked for. Cases whose server is not installed are skipped.
 */
#include "headlessprogram.h"
#include "pseudoterminal.h"
#include "ser2net.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

// The real program with a remote serial port as its device, against real RFC 2217 servers:
// ser2net with a pseudo-terminal as its port, and pyserial's example server; bytes through the
// program's served pipe.
class TestRfc2217Peers : public QObject
{
    Q_OBJECT

private slots:
    void ser2netRunsTheChosenLine();
    void pyserialLoopsBytesBack();
    void gensiotRunsTheChosenLine();
};

namespace {

const QString GensiotProgram = QStringLiteral("/usr/bin/gensiot");
const QString PyserialServer =
    QStringLiteral("/usr/share/doc/python3-serial/examples/rfc2217_server.py");

// 612 bytes: 0 to 255, a run of 100 times 0xff, and 0 to 255 again. Telnet doubles 0xff on the
// wire, so the run shows whether escaping holds when such bytes follow each other.
QByteArray allByteValues()
{
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    return all + QByteArray(100, char(0xff)) + all;
}

// Tries again until the pipe takes the connection, as its file may not be there yet. After
// Headless::WaitMs the socket is returned even if unconnected; callers notice by the bytes that do
// not arrive.
std::unique_ptr<QLocalSocket> pipeClient(const QString &path)
{
    auto client = std::make_unique<QLocalSocket>();
    QTest::qWaitFor(
        [&] {
            client->connectToServer(path);
            return client->waitForConnected(1000);
        },
        Headless::WaitMs);
    return client;
}

// Bytes already buffered are taken before waiting, because waitForReadyRead() reports new arrivals
// only. The 10 s bound each wait for more, not the whole read, and the result is shorter than size
// when a wait fails.
QByteArray readFrom(QLocalSocket &client, qsizetype size)
{
    QByteArray got;
    while (got.size() < size && (client.bytesAvailable() > 0 || client.waitForReadyRead(10000)))
        got += client.readAll();
    return got;
}

// Every byte value, from the program's pipe to the device and back.
void crossEveryByte(QLocalSocket &client, PseudoTerminal &device)
{
    const QByteArray all = allByteValues();
    client.write(all);
    QCOMPARE(device.read(all.size()).toHex(), all.toHex());
    QCOMPARE(device.write(all), all.size());
    QCOMPARE(readFrom(client, all.size()).toHex(), all.toHex());
}

} // namespace

void TestRfc2217Peers::ser2netRunsTheChosenLine()
{
    if (!Ser2net::isInstalled())
        QSKIP("ser2net is not installed");
    QTemporaryDir directory;
    PseudoTerminal device;
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = Ser2net::unusedPort();
    Ser2net server(device.slavePath(), port, directory.path());
    QVERIFY(server.start());
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    const QString pipe = directory.filePath(QStringLiteral("vm.sock"));
    Headless program({"--port", url, "--baud", "57600", "--stop", "2", "--flow", "hardware",
                      "--dtr", "on", "--pipe", pipe, "--listen", "--reconnect"});
    // The settings are looked at only after this message, and the complaint about DTR must be in
    // the log by then.
    QVERIFY2(program.awaitLog(QStringLiteral("device %1: open").arg(url)),
             qPrintable(program.logText()));
    // ser2net does not answer DTR on a pseudo-terminal: said, and not waited on.
    QVERIFY(program.logText().contains(
        QStringLiteral("the server did not answer SET-CONTROL for DTR within 3 s")));
    const PseudoTerminal::LineSettings line = device.lineSettings();
    QCOMPARE(line.baudRate, 57600);
    QVERIFY(line.twoStopBits);
    QVERIFY(line.hardwareFlow);

    const auto client = pipeClient(pipe);
    QVERIFY(program.awaitLog(QStringLiteral("connected")));
    crossEveryByte(*client, device);
    // A failed QCOMPARE in crossEveryByte() returns from that helper alone, so the test has to ask
    // before it goes on.
    if (QTest::currentTestFailed())
        return;

    // A break: ser2net 4.3 answers its end as if it began; said, and nothing stalls.
    const qsizetype before = program.log().size();
    // SIGUSR2 makes the running program send its break. The log's size from before the signal goes
    // along with the waits, so that they look at what was logged since.
    QCOMPARE(::kill(pid_t(program.pid()), SIGUSR2), 0);
    QVERIFY(program.awaitLog(QStringLiteral("break of 250 ms sent"), before));
    QVERIFY(program.awaitLog(QStringLiteral("the server answered BREAK OFF as BREAK ON"), before));
    client->write("after the break");
    // The 15 bytes of the text must come through unchanged, which shows that the line carries data
    // again after the break.
    QCOMPARE(device.read(15), QByteArray("after the break"));

    // The server goes and comes back: the program connects again and sets the line again.
    server.stop();
    QVERIFY2(program.awaitLog(QStringLiteral("went away; trying again"), before),
             qPrintable(program.logText()));
    QVERIFY(server.start());
    const qsizetype lost = program.log().size();
    // The first connection logged the same words, so the search starts at the size taken after the
    // restart.
    QVERIFY2(program.awaitLog(QStringLiteral("device %1: open").arg(url), lost),
             qPrintable(program.logText()));
    QCOMPARE(device.lineSettings().baudRate, 57600);
    const QByteArray all = allByteValues();
    // The same pipe client is used as before the outage: it must not have to connect again when
    // the device comes back.
    client->write(all);
    QCOMPARE(device.read(all.size()).toHex(), all.toHex());
}

void TestRfc2217Peers::pyserialLoopsBytesBack()
{
    if (!QFile::exists(PyserialServer))
        QSKIP("pyserial's example server is not installed");
    if (geteuid() != 0)
        QSKIP("a private network namespace needs root");
    QTemporaryDir directory;
    const QString pipe = directory.filePath(QStringLiteral("vm.sock"));
    const QString url = QStringLiteral("rfc2217://127.0.0.1:7000");
    const QString serverPid = directory.filePath(QStringLiteral("server.pid"));
    // The server binds every interface: only inside a network namespace of its own, which the
    // program joins; the pipe is a file, reached from here.
    QProcess both;
    both.setProcessChannelMode(QProcess::MergedChannels);
    // A new network namespace starts with its loopback down, hence the ip command. The server runs
    // in the background with its pid written to a file, and gets a second to bind its port. The
    // exec puts the program in the shell's place, so that terminate() reaches the program itself.
    both.start(QStringLiteral("unshare"),
               {"-n", "sh", "-c",
                QStringLiteral("ip link set lo up && { /usr/bin/python3 %1 -p 7000 loop:// "
                               "2>/dev/null & echo $! >%5; } && sleep 1 && exec %2 --headless "
                               "--port %3 --baud 38400 --pipe %4 --listen")
                    .arg(PyserialServer, QStringLiteral(TARVIK_BINARY), url, pipe, serverPid)});
    QVERIFY(both.waitForStarted());
    // Stopping the program leaves the background server running, as QProcess knows nothing of it;
    // the pid file is the way to end it.
    const auto stop = qScopeGuard([&] {
        both.terminate();
        both.waitForFinished();
        QFile pid(serverPid);
        if (pid.open(QIODevice::ReadOnly))
            ::kill(pid_t(pid.readAll().trimmed().toInt()), SIGTERM);
    });
    QByteArray log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // readAll() takes the output away, so the pieces are gathered: the message may come
            // split over several reads.
            log += both.readAll();
            return log.contains("device rfc2217://127.0.0.1:7000: open");
        },
        Headless::WaitMs));
    QVERIFY2(!log.contains("Serial port"), log.constData());
    const auto client = pipeClient(pipe);
    const QByteArray all = allByteValues();
    client->write(all);
    QCOMPARE(readFrom(*client, all.size()).toHex(), all.toHex());
}

// gensiot as a second access server: the terminal as its serial device, RFC 2217 on 127.0.0.1.
void TestRfc2217Peers::gensiotRunsTheChosenLine()
{
    if (!QFile::exists(GensiotProgram))
        QSKIP("gensiot is not installed (package gensio-bin)");
    QTemporaryDir directory;
    PseudoTerminal device;
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = Ser2net::unusedPort();
    QProcess server;
    // The terminal is opened at 9600 with one stop bit, so the 57600 and two stop bits found later
    // can only come from the program's requests.
    server.start(GensiotProgram,
                 {"-a", "-i", QStringLiteral("serialdev,%1,9600n81,local").arg(device.slavePath()),
                  QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(port)});
    const auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished();
    });
    QVERIFY(server.waitForStarted());
    // A started process need not listen yet; the program is started only once the port takes
    // connections.
    QVERIFY(QTest::qWaitFor([port] { return Ser2net::listening(port); }));
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    const QString pipe = directory.filePath(QStringLiteral("vm.sock"));
    Headless program({"--port", url, "--baud", "57600", "--stop", "2", "--pipe", pipe, "--listen"});
    QVERIFY2(program.awaitLog(QStringLiteral("device %1: open").arg(url)),
             qPrintable(program.logText()));
    // Unlike ser2net with DTR above, this server must answer whatever the program asks with these
    // options.
    QVERIFY2(!program.logText().contains(QStringLiteral("did not answer")),
             qPrintable(program.logText()));
    const PseudoTerminal::LineSettings line = device.lineSettings();
    QCOMPARE(line.baudRate, 57600);
    QVERIFY(line.twoStopBits);

    const auto client = pipeClient(pipe);
    QVERIFY(program.awaitLog(QStringLiteral("connected")));
    crossEveryByte(*client, device);
}

QTEST_GUILESS_MAIN(TestRfc2217Peers)
#include "tst_rfc2217peers.moc"
