#include "byteruns.h"
#include "headlessprogram.h"
#include "pseudoterminal.h"
#include "socattcp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <csignal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The program logs this once it listens, so a client started after it finds the port open.
const QString Serving = QStringLiteral("serving, waiting for a client");

// Every byte value, runs of 0xFF that a telnet layer would halve, and a block of random bytes.
QByteArray allValues()
{
    QByteArray bytes;
    // The counter is an int because one a byte wide could not reach 256 and end the loop.
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    // The length 10 is given because the data ends in a zero byte, at which a constructor without
    // it would stop. The short run holds sequences that a telnet layer would take for its own
    // commands or line ends.
    bytes += QByteArray(4096, '\xff') + QByteArray("\xff\xfb\x01\xff\xfd\x03\r\n\r\0", 10);
    return bytes + randomBytes(64 * 1024);
}

QString url(const QString &host, quint16 port)
{
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("tcp://%1:%2").arg(shown).arg(port);
}

QString peerText(const QString &host, quint16 port)
{
    return url(host, port).mid(6);
}

// A check that fails here returns from this function only, not from the test that called it, so
// the tests call it as their last step.
void exchange(PseudoTerminal &device, SocatTcp &peer)
{
    const QByteArray fromDevice = allValues();
    const QByteArray fromPeer = allValues();
    // Bytes left from before would otherwise be taken for the start of this block.
    peer.received.clear();
    QCOMPARE(device.write(fromDevice), fromDevice.size());
    QVERIFY(peer.receive(fromDevice.size()) == fromDevice);
    peer.send(fromPeer);
    QVERIFY(device.read(fromPeer.size()) == fromPeer);
}

// The one established TCP socket of the program, taken into this process to be asked.
int programSocket(qint64 pid, quint16 port)
{
    QProcess ss;
    // The filter takes the port at either end: it is the program's own when it serves and the
    // peer's when it connects. With -p, ss names the process and its descriptor number, which is
    // what the pattern below looks for.
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-tnpH"), QStringLiteral("state"), QStringLiteral("established"),
              QStringLiteral("( sport = :%1 or dport = :%1 )").arg(port)});
    ss.waitForFinished();
    // Both ends of the connection are on this machine, so socat's socket is listed as well; the
    // process id picks out the program's.
    const QRegularExpression ours(QStringLiteral("pid=%1,fd=(\\d+)").arg(pid));
    const QRegularExpressionMatch match =
        ours.match(QString::fromLatin1(ss.readAllStandardOutput()));
    if (!match.hasMatch())
        return -1;
    // pidfd_getfd makes a descriptor here for the very socket the program has open, so getsockopt
    // on it reads what the program set. The kernel allows it only to a process that may trace the
    // other one; if it does not, the result is -1.
    const int process = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    const int fd =
        process < 0 ? -1 : int(::syscall(SYS_pidfd_getfd, process, match.captured(1).toInt(), 0));
    // The process descriptor is needed only to make the copy. The copy belongs to the caller, who
    // closes it.
    if (process >= 0)
        ::close(process);
    return fd;
}

int option(int fd, int level, int name)
{
    // A failed call gives -1, which none of the values expected in the tests equals, so it cannot
    // pass for a setting.
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

} // namespace

// Rows shared by the client and server tests, so that each role is tried over both address
// families.
void hosts()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

// Ports that are really used come from freePort, except the 5555 in reachableWarned: there the
// program has a network namespace to itself, where nothing else can hold the port.
class TestTcpPipe : public QObject
{
    Q_OBJECT

private slots:
    void client_data() { hosts(); }
    void client();
    void server_data() { hosts(); }
    void server();
    void secondClient_data();
    void secondClient();
    void reconnectAfterServerRestart();
    void failedConnect();
    void tuned_data();
    void tuned();
    void badUrl_data();
    void badUrl();
    void reachableWarned_data();
    void reachableWarned();
};

// Tarvik connects to socat serving, and every byte value crosses unchanged both ways.
void TestTcpPipe::client()
{
    QFETCH(QString, host);
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = freePort(host);
    // socat is made to serve first, because the program is started without --reconnect and finds
    // its server only if one is already there.
    std::unique_ptr<SocatTcp> peer(SocatTcp::server(host, port));
    Headless tarvik({"--pipe", url(host, port), "--port", device.aliasPath()});
    QVERIFY(tarvik.awaitLog(QStringLiteral("pipe %1: connected").arg(url(host, port))));
    exchange(device, *peer);
}

// socat connects to Tarvik serving.
void TestTcpPipe::server()
{
    QFETCH(QString, host);
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = freePort(host);
    Headless tarvik({"--listen", "--pipe", url(host, port), "--port", device.aliasPath()});
    QVERIFY(tarvik.awaitLog(Serving));
    // The client's own port is chosen beforehand, so the log line that names this client can be
    // awaited exactly.
    const quint16 from = freePort(host);
    std::unique_ptr<SocatTcp> peer(SocatTcp::client(host, port, from));
    QVERIFY(tarvik.awaitLog(QStringLiteral("client %1 connected").arg(peerText(host, from))));
    exchange(device, *peer);
}

void TestTcpPipe::secondClient_data()
{
    QTest::addColumn<bool>("takeover");
    QTest::newRow("refused") << false;
    QTest::newRow("takeover") << true;
}

// A second client is refused at once, named by its address, and the first stays; or with
// --takeover it is served and the first let go.
void TestTcpPipe::secondClient()
{
    QFETCH(bool, takeover);
    const QString host = QStringLiteral("127.0.0.1");
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = freePort(host);
    QStringList arguments{"--listen", "--pipe", url(host, port), "--port", device.aliasPath()};
    if (takeover)
        arguments.append(QStringLiteral("--takeover"));
    Headless tarvik(arguments);
    QVERIFY(tarvik.awaitLog(Serving));
    std::unique_ptr<SocatTcp> first(SocatTcp::client(host, port, freePort(host)));
    // The first has to be logged as connected before the second is started, or the two could
    // arrive in the other order and change roles.
    QVERIFY(tarvik.awaitLog(
        QStringLiteral("client %1 connected").arg(peerText(host, first->localPort))));
    std::unique_ptr<SocatTcp> second(SocatTcp::client(host, port, freePort(host)));
    const QString secondName = peerText(host, second->localPort);
    if (takeover) {
        QVERIFY(tarvik.awaitLog(QStringLiteral("client %1 connected").arg(secondName)));
        // The first client must see its connection end, not merely be ignored; the exchange then
        // shows that the second one is really served.
        QVERIFY(first->hasEnded());
        exchange(device, *second);
    } else {
        QVERIFY(tarvik.awaitLog(QStringLiteral("refused %1: ").arg(secondName)));
        QVERIFY(second->hasEnded());
        exchange(device, *first);
    }
}

// The server goes and comes back at the same port: with --reconnect the pipe is connected again
// and bytes cross.
void TestTcpPipe::reconnectAfterServerRestart()
{
    const QString host = QStringLiteral("127.0.0.1");
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = freePort(host);
    std::unique_ptr<SocatTcp> peer(SocatTcp::server(host, port));
    Headless tarvik({"--reconnect", "--pipe", url(host, port), "--port", device.aliasPath()});
    const QString connected = QStringLiteral("pipe %1: connected").arg(url(host, port));
    QVERIFY(tarvik.awaitLog(connected));
    peer.reset();
    // The first "connected" line is still in the log and would satisfy the last wait at once.
    // Counting the lines here makes both waits below look only at what comes later.
    const qsizetype after = tarvik.log().size();
    QVERIFY(tarvik.awaitLog(
        QStringLiteral("cannot connect: connection refused by %1").arg(peerText(host, port)),
        after));
    // Started only once a refusal is logged, so the program is known to have tried while nothing
    // listened and to have gone on trying.
    peer.reset(SocatTcp::server(host, port));
    QVERIFY(tarvik.awaitLog(connected, after));
    exchange(device, *peer);
}

// Nothing listens: the failure names the address.
void TestTcpPipe::failedConnect()
{
    const QString host = QStringLiteral("127.0.0.1");
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    // The port is free and nothing is started on it, so the system refuses the connection at once
    // and no timeout has to be waited out.
    const quint16 port = freePort(host);
    Headless tarvik({"--pipe", url(host, port), "--port", device.aliasPath()});
    QVERIFY(tarvik.awaitLog(QStringLiteral("pipe %1: cannot connect: connection refused by %2")
                                .arg(url(host, port), peerText(host, port))));
}

void TestTcpPipe::tuned_data()
{
    QTest::addColumn<bool>("serving");
    QTest::newRow("client") << false;
    QTest::newRow("server") << true;
}

// The program's own socket, looked at on the live connection: keepalive running as ss shows
// it, and no Nagle delay, keepalive's times and the user timeout read back from it.
void TestTcpPipe::tuned()
{
    QFETCH(bool, serving);
    const QString host = QStringLiteral("127.0.0.1");
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    const quint16 port = freePort(host);
    // Stays empty while the program is to serve, since socat can connect only after the program
    // listens.
    std::unique_ptr<SocatTcp> peer;
    QStringList arguments{"--pipe", url(host, port), "--port", device.aliasPath()};
    if (serving)
        arguments.prepend(QStringLiteral("--listen"));
    else
        peer.reset(SocatTcp::server(host, port));
    Headless tarvik(arguments);
    if (serving) {
        QVERIFY(tarvik.awaitLog(Serving));
        peer.reset(SocatTcp::client(host, port, freePort(host)));
    }
    // Both roles log a line with this word, one about the pipe and one about the client, so a
    // single wait does for either.
    QVERIFY(tarvik.awaitLog(QStringLiteral("connected")));
    QProcess ss;
    // The -o adds the running timer. Nothing has been sent over the connection yet, so no
    // retransmission timer is expected in keepalive's place.
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-tonpH"), QStringLiteral("state"), QStringLiteral("established")});
    QVERIFY(ss.waitForFinished());
    const QStringList lines = QString::fromLatin1(ss.readAllStandardOutput()).split('\n');
    // The comma ends the number: without it, process 12 would also match pid=123.
    const QStringList ours = lines.filter(QStringLiteral("pid=%1,").arg(tarvik.pid()));
    QCOMPARE(ours.size(), 1);
    QVERIFY2(ours.first().contains(QStringLiteral("timer:(keepalive,")), qPrintable(ours.first()));
    const int fd = programSocket(tarvik.pid(), port);
    QVERIFY(fd >= 0);
    QCOMPARE(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    QCOMPARE(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // A silent peer is probed after 15 seconds and then every 5, and is given up after 6 probes
    // without an answer: 15 + 6 × 5 = 45 seconds. The user timeout, in milliseconds, sets the same
    // 45 seconds for data that is sent but not acknowledged.
    QCOMPARE(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    QCOMPARE(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    QCOMPARE(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
    QCOMPARE(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 45000);
    ::close(fd);
}

void TestTcpPipe::badUrl_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("no port") << QStringList{"--pipe", "tcp://127.0.0.1"}
                             << "is no URL tcp://HOST:PORT";
    QTest::newRow("port 0") << QStringList{"--pipe", "tcp://127.0.0.1:0"}
                            << "the port must be 1 to 65535";
    // 65536 is one more than 16 bits hold; cut down to them it would become 0.
    QTest::newRow("port too high")
        << QStringList{"--listen", "--pipe", "tcp://[::1]:65536"} << "the port must be 1 to 65535";
    // ::1:5555 is itself a valid IPv6 address, so nothing tells where the host would end and the
    // port begin.
    QTest::newRow("IPv6 unbracketed")
        << QStringList{"--pipe", "tcp://::1:5555"} << "put it in brackets";
    QTest::newRow("other scheme") << QStringList{"--pipe", "udp://127.0.0.1:5555"}
                                  << "scheme must be one of tcp://";
    // A TCP port has no file with a mode, group or owner, so this option and those in the next two
    // rows are refused rather than ignored.
    QTest::newRow("socket mode") << QStringList{"--listen", "--pipe", "tcp://:5555",
                                                "--socket-mode", "0660"}
                                 << "--socket-mode is for a socket file";
    QTest::newRow("socket group") << QStringList{"--listen", "--pipe", "tcp://:5555",
                                                 "--socket-group", "dialout"}
                                  << "--socket-group is for a socket file";
    QTest::newRow("pipe owner") << QStringList{"--pipe", "tcp://127.0.0.1:5555", "--pipe-owner",
                                               "nobody"}
                                << "--pipe-owner is for a socket file";
}

// Refused before anything is opened, with status 2 and the reason.
void TestTcpPipe::badUrl()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QProcess tarvik;
    // The device path does not exist, so an attempt to open it would bring a different message.
    // The reason in the row shows that the arguments were judged first.
    tarvik.start(QStringLiteral(TARVIK_BINARY),
                 QStringList{"--headless", "--port", "/nonexistent/ttyTcp"} + arguments);
    QVERIFY(tarvik.waitForFinished(Headless::WaitMs));
    const QString output = QString::fromLocal8Bit(tarvik.readAllStandardError());
    QCOMPARE(tarvik.exitCode(), 2);
    QVERIFY2(output.contains(said), qPrintable(output));
}

// Every row runs only inside a network namespace of its own (Launch::InOwnNetwork, or skipped),
// where every interface is that namespace's loopback: nothing is served beyond this machine.
void TestTcpPipe::reachableWarned_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("warned");
    QTest::newRow("every IPv4 interface") << QStringLiteral("0.0.0.0") << true;
    QTest::newRow("every IPv6 interface") << QStringLiteral("[::]") << true;
    QTest::newRow("IPv4 loopback") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("IPv6 loopback") << QStringLiteral("[::1]") << false;
}

// Serving an address that other machines can reach is warned about, loopback is not. Run in a
// network namespace of its own, where every interface is only its loopback.
void TestTcpPipe::reachableWarned()
{
    QFETCH(QString, address);
    QFETCH(bool, warned);
    // Tried with a command that does nothing, before anything depends on it. execute also gives a
    // nonzero result when unshare cannot be started at all, so the test is skipped then too.
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--net"), QStringLiteral("true")}) != 0)
        QSKIP("unshare --net is not permitted here: no network namespace of our own");
    PseudoTerminal device(QStringLiteral("ttyTcp"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    // The rows already have brackets around IPv6 addresses, so url is not used; it would add a
    // second pair.
    const QString pipe = QStringLiteral("tcp://%1:5555").arg(address);
    Headless tarvik({"--listen", "--pipe", pipe, "--port", device.aliasPath()},
                    Launch::InOwnNetwork);
    QVERIFY(tarvik.awaitLog(QStringLiteral("pipe %1: %2").arg(pipe, Serving)));
    // Its whole log, up to its end, holds the warning or not.
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    const QStringList said =
        tarvik.log().filter(QStringLiteral("Pipe %1: serving an address that other machines "
                                           "can reach: anyone who reaches it may write to the "
                                           "device")
                                .arg(pipe));
    // The number is held, not just the presence: a warning given twice fails as well.
    QCOMPARE(said.size(), warned ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestTcpPipe)
#include "tst_tcppipe.moc"
