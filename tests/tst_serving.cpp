#include "boundsocket.h"
#include "byteruns.h"
#include "headlessprogram.h"
#include "pseudoterminal.h"
#include "socatclient.h"

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using User = SocatClient::User;

constexpr qsizetype BlockBytes = 64 * 1024;
const QString Serving = QStringLiteral("serving, waiting for a client");

// A serial device, and the place where the program serves the pipe: a directory of ours that
// others may pass through, as /run/... is, so that another user's client reaches the socket's
// own permissions.
struct Place
{
    QTemporaryDir directory;
    PseudoTerminal device{QStringLiteral("ttyServed")};
    QString path = directory.filePath(QStringLiteral("vm1.sock"));

    bool isValid()
    {
        return directory.isValid() && device.isOpen() &&
               ::chmod(QFile::encodeName(directory.path()).constData(), 0755) == 0;
    }
    QStringList arguments(const QStringList &more = {}) const
    {
        return QStringList{"--listen", "--pipe", path, "--port", device.aliasPath()} + more;
    }
    // The socket's name made in the other directory as long as makes its path that many bytes.
    void setPathLength(const QTemporaryDir &in, qsizetype bytes)
    {
        const QString prefix = in.path() + QLatin1Char('/');
        path = prefix + QString(bytes - prefix.size(), QLatin1Char('v'));
    }
};

// One block each way between the device and the client being served.
void exchange(Place &place, SocatClient &client)
{
    const QByteArray fromDevice = randomBytes(BlockBytes);
    const QByteArray fromClient = randomBytes(BlockBytes);
    client.received.clear();
    QCOMPARE(place.device.write(fromDevice), BlockBytes);
    QVERIFY(client.receive(BlockBytes) == fromDevice);
    client.process.write(fromClient);
    QVERIFY(place.device.read(BlockBytes) == fromClient);
}

} // namespace

class TestServing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clientsComeAndGo();
    void clientBackAtOnce();
    void secondClient_data();
    void secondClient();
    void othersKeptOut_data();
    void othersKeptOut();
    void placeTaken_data();
    void placeTaken();
    void pathLength_data();
    void pathLength();
};

void TestServing::initTestCase()
{
    for (const char *tool : {"socat", "setpriv"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is needed as a client").arg(tool)));
    }
}

// A client that leaves is no failure: the device stays open, what it says meanwhile is dropped
// and counted, and the next client is served.
void TestServing::clientsComeAndGo()
{
    Place place;
    QVERIFY(place.isValid());
    Headless tarvik(place.arguments());
    QVERIFY2(tarvik.awaitLog(Serving), qPrintable(tarvik.logText()));
    auto first = std::make_unique<SocatClient>(place.path);
    const QString firstName = first->name();
    QVERIFY2(tarvik.awaitLog(QStringLiteral("client %1 of user root connected").arg(firstName)),
             qPrintable(tarvik.logText()));
    exchange(place, *first);
    first.reset();
    QVERIFY2(tarvik.awaitLog(QStringLiteral("client %1 of user root left: the client closed the "
                                            "pipe")
                                 .arg(firstName)),
             qPrintable(tarvik.logText()));

    QCOMPARE(place.device.write(QByteArray(1000, 'x')), 1000);
    // Taken from the device while nobody is there, before the next client comes.
    QTest::qWait(500);
    SocatClient next(place.path);
    QVERIFY2(tarvik.awaitLog(QStringLiteral("client %1 of user root connected").arg(next.name())),
             qPrintable(tarvik.logText()));
    QVERIFY2(tarvik.awaitLog(QStringLiteral("device %1: 1000 bytes dropped while the other side "
                                            "was not there")
                                 .arg(place.device.aliasPath())),
             qPrintable(tarvik.logText()));
    exchange(place, next);
    QVERIFY(tarvik.isRunning());
    QCOMPARE(tarvik.finish(SIGTERM), 0);
}

// A VM that restarts connects again the moment it has closed: it is served each time, and what
// it said before closing reaches the device.
void TestServing::clientBackAtOnce()
{
    constexpr int Rounds = 50;
    Place place;
    QVERIFY(place.isValid());
    Headless tarvik(place.arguments());
    QVERIFY2(tarvik.awaitLog(Serving), qPrintable(tarvik.logText()));
    int client = -1;
    auto closeClient = qScopeGuard([&client] { ::close(client); });
    for (int round = 1; round <= Rounds; ++round) {
        ::close(client);
        client = connectSocketTo(place.path);
        QVERIFY(client >= 0);
        const QByteArray said = QByteArray::number(round).rightJustified(4, '0');
        QCOMPARE(::send(client, said.constData(), size_t(said.size()), MSG_NOSIGNAL),
                 ssize_t(said.size()));
        // Served once its bytes reach the device.
        QVERIFY2(place.device.read(said.size()) == said, qPrintable(tarvik.logText()));
    }
    // Its whole log, each line said before it ended.
    QCOMPARE(tarvik.finish(SIGTERM), 0);
    const QStringList log = tarvik.log();
    QVERIFY2(log.filter(QStringLiteral("refused")).isEmpty(), qPrintable(tarvik.logText()));
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral(": client .* connected$"))).size(),
             Rounds);
}

void TestServing::secondClient_data()
{
    QTest::addColumn<bool>("takeover");
    QTest::newRow("refused, one client at a time") << false;
    QTest::newRow("taking over") << true;
}

void TestServing::secondClient()
{
    QFETCH(bool, takeover);
    Place place;
    QVERIFY(place.isValid());
    Headless tarvik(place.arguments(takeover ? QStringList{"--takeover"} : QStringList{}));
    QVERIFY2(tarvik.awaitLog(Serving), qPrintable(tarvik.logText()));
    SocatClient first(place.path);
    QVERIFY2(tarvik.awaitLog(QStringLiteral("client %1").arg(first.name())),
             qPrintable(tarvik.logText()));
    SocatClient second(place.path);
    const QString told =
        takeover ? QStringLiteral("client %1 of user root left: taken over by %2 of user root")
                       .arg(first.name(), second.name())
                 : QStringLiteral("refused %1 of user root: %2 of user root is served, one "
                                  "client at a time")
                       .arg(second.name(), first.name());
    QVERIFY2(tarvik.awaitLog(told), qPrintable(tarvik.logText()));
    // The one let go sees its pipe end; the one served gets the device's bytes.
    SocatClient &dropped = takeover ? first : second;
    SocatClient &served = takeover ? second : first;
    QVERIFY(dropped.hasEnded());
    exchange(place, served);
}

void TestServing::othersKeptOut_data()
{
    QTest::addColumn<QStringList>("access");
    QTest::addColumn<QString>("supplementaryGroup");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("served");
    QTest::newRow("our own, by default: the kernel keeps others out")
        << QStringList{} << QString() << QString() << false;
    QTest::newRow("open to all, but no group given: refused and told")
        << QStringList{"--socket-mode", "0666"} << QString()
        << QStringLiteral("refused %1 of user nobody: untrusted") << false;
    QTest::newRow("open to nobody's group: served")
        << QStringList{"--socket-mode", "0660", "--socket-group", "nogroup"} << QString()
        << QStringLiteral("client %1 of user nobody connected") << true;
    // As systemd's SupplementaryGroups= gives it: /etc/group does not say so.
    QTest::newRow("open to a group nobody has only as a supplementary one: served")
        << QStringList{"--socket-mode", "0660", "--socket-group", "users"}
        << QStringLiteral("users") << QStringLiteral("client %1 of user nobody connected") << true;
}

void TestServing::othersKeptOut()
{
    QFETCH(QStringList, access);
    QFETCH(QString, supplementaryGroup);
    QFETCH(QString, told);
    QFETCH(bool, served);
    Place place;
    QVERIFY(place.isValid());
    Headless tarvik(place.arguments(access));
    QVERIFY2(tarvik.awaitLog(Serving), qPrintable(tarvik.logText()));
    SocatClient other(place.path, User::Nobody, supplementaryGroup);
    if (!told.isEmpty())
        QVERIFY2(tarvik.awaitLog(told.arg(other.name())), qPrintable(tarvik.logText()));
    if (served) {
        exchange(place, other);
        return;
    }
    QVERIFY(other.hasEnded());
    QVERIFY2(!tarvik.logText().contains(QStringLiteral("connected")), qPrintable(tarvik.logText()));
    // Our own user is still served.
    SocatClient own(place.path);
    QVERIFY2(tarvik.awaitLog(QStringLiteral("client %1 of user root connected").arg(own.name())),
             qPrintable(tarvik.logText()));
}

void TestServing::placeTaken_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("ends the program") << false;
    QTest::newRow("waited out with --reconnect") << true;
}

// Another server listens where we would: its socket is never removed from under it.
void TestServing::placeTaken()
{
    QFETCH(bool, reconnect);
    Place place;
    QVERIFY(place.isValid());
    const int other = bindSocketAt(place.path, true);
    QVERIFY(other >= 0);
    Headless tarvik(place.arguments(reconnect ? QStringList{"--reconnect"} : QStringList{}));
    const QString refused =
        QStringLiteral("pipe %1: cannot serve: another server already listens at %1")
            .arg(place.path);
    QVERIFY2(tarvik.awaitLog(refused), qPrintable(tarvik.logText()));
    if (!reconnect) {
        ::close(other);
        QCOMPARE(tarvik.finish(), 1);
        return;
    }
    // Asked again every second, and said once.
    QTest::qWait(2500);
    QCOMPARE(tarvik.log().filter(QStringLiteral("cannot serve")).size(), 1);
    QVERIFY(QFileInfo::exists(place.path));
    ::close(other);
    QVERIFY2(tarvik.awaitLog(Serving), qPrintable(tarvik.logText()));
    SocatClient client(place.path);
    QVERIFY2(tarvik.awaitLog(QStringLiteral("client %1").arg(client.name())),
             qPrintable(tarvik.logText()));
    exchange(place, client);
}

void TestServing::pathLength_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("served");
    // In a directory of 11 bytes: from 103 bytes on, the stale socket's name reached through
    // /proc/self/fd/N/ would no longer fit a socket's address; 107 bytes and the terminating zero
    // fill it.
    QTest::newRow("92 bytes") << 92 << true;
    QTest::newRow("104 bytes") << 104 << true;
    QTest::newRow("107 bytes, the most an address holds") << 107 << true;
    QTest::newRow("108 bytes, which no client could reach") << 108 << false;
    QTest::newRow("200 bytes") << 200 << false;
}

// Served, killed as by a crash, which leaves the socket behind, and served again in its place; a
// path that no address holds is refused before anything is touched.
void TestServing::pathLength()
{
    QFETCH(int, bytes);
    QFETCH(bool, served);
    Place place;
    QTemporaryDir shortDirectory(QStringLiteral("/tmp/XXXXXX"));
    QVERIFY(place.isValid() && shortDirectory.isValid());
    QCOMPARE(shortDirectory.path().size(), 11);
    place.setPathLength(shortDirectory, bytes);
    QCOMPARE(QFile::encodeName(place.path).size(), bytes);
    if (!served) {
        Headless refused(place.arguments());
        QCOMPARE(refused.finish(), 2);
        QVERIFY2(refused.logText().contains(QStringLiteral("longer than a socket's address")),
                 qPrintable(refused.logText()));
        QVERIFY(!QFileInfo::exists(place.path));
        return;
    }
    // A device of its own: the terminal keeps the exclusive mode the killed program set.
    PseudoTerminal crashedDevice(QStringLiteral("ttyCrashed"));
    QVERIFY(crashedDevice.isOpen());
    auto crashed = std::make_unique<Headless>(
        QStringList{"--listen", "--pipe", place.path, "--port", crashedDevice.aliasPath()});
    QVERIFY2(crashed->awaitLog(Serving), qPrintable(crashed->logText()));
    QCOMPARE(crashed->finish(SIGKILL), -1);
    crashed.reset();
    QVERIFY(QFileInfo::exists(place.path));
    Headless again(place.arguments());
    QVERIFY2(again.awaitLog(Serving), qPrintable(again.logText()));
    SocatClient client(place.path);
    QVERIFY2(again.awaitLog(QStringLiteral("client %1").arg(client.name())),
             qPrintable(again.logText()));
    exchange(place, client);
}

QTEST_GUILESS_MAIN(TestServing)
#include "tst_serving.moc"
