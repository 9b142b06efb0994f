/*
 * Runs a PipeListener against real clients on a local socket: socat processes or bare sockets
 * connect to it, and signal spies record who arrived, was refused or left. In most tests
 * servedPath prepares a directory and names the path, the listener's options are set, open()
 * creates the socket, and the spies are attached before the client connects so that no signal is
 * missed. The payload tests then push repeatable bytes through offer and Collector, both of which
 * run the event loop while they wait. Other tests look at the file system instead: the socket's
 * mode, group and inode, and what remains after closing. Several rows expect root's rights and the
 * system's nobody account.
 */
#include "boundsocket.h"
#include "pipedirectory.h"
#include "pipelistener.h"
#include "socatclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The upper bound in milliseconds for one wait, not a delay: a wait ends as soon as what it waits
// for has happened.
constexpr int WaitMs = 10000;
const char PipeFile[] = "com_1";

// What already lies at the pipe's path before open() is called. The last kind also makes the
// directory 01777 and hands the socket to nobody.
enum class Leftover { StaleSocket, LiveServer, RegularFile, OthersStaleSocketInSticky };
using User = SocatClient::User;

// The size is also the seed, so a given size yields the same bytes on every run and a failure can
// be repeated. Values run from 0 to 255, so the payload is not limited to text.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The way the route offers bytes: never more than the listener has room for.
void offer(PipeListener &listener, const QByteArray &payload)
{
    qsizetype offered = 0;
    // Measures the time since the last write, not the whole transfer. If no room appears for
    // WaitMs the function returns with part of the payload unsent, and the caller's comparison of
    // the received bytes is what fails.
    QElapsedTimer idle;
    idle.start();
    while (offered < payload.size() && !idle.hasExpired(WaitMs)) {
        const qint64 room = listener.writeRoom();
        if (room == 0) {
            // The listener can free room only when its events are handled, so a loop without this
            // call would see 0 until the time ran out.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            continue;
        }
        // Advances by what write() reports as taken, so a short write is continued from the right
        // byte. Near the end mid() yields just the bytes that are left, even if room is larger.
        offered += listener.write(payload.mid(offered, room));
        idle.restart();
    }
}

// What the listener reads, from the moment it is made, so that nothing read meanwhile is missed.
struct Collector
{
    explicit Collector(PipeListener &listener)
    {
        QObject::connect(&listener, &PipeListener::readyRead, &receiver,
                         [this](const QByteArray &data) { received += data; });
    }
    // Returns everything collected since construction, not just count bytes: more if extra data
    // came, less if WaitMs passed first. Comparing the result with the expected bytes therefore
    // catches surplus as well as loss. The clock starts at the call and is not restarted by
    // arriving data.
    QByteArray until(qsizetype count)
    {
        QElapsedTimer clock;
        clock.start();
        while (received.size() < count && !clock.hasExpired(WaitMs))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return received;
    }

    // The context of the connection: when it is destroyed the connection ends, so the lambda
    // cannot run with a dangling this. Being a QObject, it also keeps the collector from being
    // copied.
    QObject receiver;
    QByteArray received;
};

// Includes the file type bits, so callers mask them off when they want permissions alone. A path
// that cannot be examined gives 0, which S_ISSOCK rejects. lstat looks at the entry itself rather
// than at a symbolic link's target.
mode_t modeOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Failure gives 0, which is also root's group, so the path should be known to exist first;
// socketPermissions checks the mode before it asks for the group.
gid_t groupOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_gid : 0;
}

// An unknown name gives gid_t(-1), so a comparison with a real file's group fails rather than
// matching by chance.
gid_t groupId(const char *name)
{
    const struct group *entry = ::getgrnam(name);
    return entry != nullptr ? entry->gr_gid : gid_t(-1);
}

// Without such an account the result is uid_t(-1), which chown takes as "leave the owner alone";
// the rows that give files away depend on the account being there.
uid_t nobody()
{
    const passwd *entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : uid_t(-1);
}

// findChildren searches the whole tree below the listener, so a timer owned by one of its child
// objects counts too.
bool anyTimerActive(const PipeListener &listener)
{
    const QList<QTimer *> timers = listener.findChildren<QTimer *>();
    return std::any_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the rows
// for its namesake; servedPath is no slot and so is not run. A failed QVERIFY or QCOMPARE returns
// from the slot at once, which is why some tests restore state through scope guards.
class TestPipeListener : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bytesBothWays_data();
    void bytesBothWays();
    void secondClient_data();
    void secondClient();
    void nextClientServed();
    void clientBackAtOnce_data();
    void clientBackAtOnce();
    void socketPermissions_data();
    void socketPermissions();
    void unsafeDirectory_data();
    void unsafeDirectory();
    void leftover_data();
    void leftover();
    void otherUser_data();
    void otherUser();
    void closeRemovesSocket_data();
    void closeRemovesSocket();
    void missingDirectory();
    void descriptorsRunOut();

private:
    QString servedPath(QTemporaryDir &directory, PipeListener &listener, mode_t mode = 0700);
};

// A skip in initTestCase skips all the tests of the class, including those that connect with bare
// sockets.
void TestPipeListener::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is needed as the pipe's client");
}

// The listener serves at com_1 in a directory of that mode; the socket's path.
QString TestPipeListener::servedPath(QTemporaryDir &directory, PipeListener &listener, mode_t mode)
{
    ::chmod(QFile::encodeName(directory.path()).constData(), mode);
    const QString path = directory.filePath(QString::fromLatin1(PipeFile));
    // This only names the path. Mode, group and takeover are set by the caller afterwards, and
    // nothing exists at the path until open().
    listener.setPipeName(path);
    return path;
}

void TestPipeListener::bytesBothWays_data()
{
    QTest::addColumn<bool>("byPipeName");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("path, a few bytes") << false << qsizetype(7);
    QTest::newRow("path, far beyond the write capacity") << false << qsizetype(1024 * 1024);
    QTest::newRow("pipe name in TMPDIR") << true << qsizetype(64 * 1024);
}

void TestPipeListener::bytesBothWays()
{
    QFETCH(bool, byPipeName);
    QFETCH(qsizetype, size);
    // Declared before the listener, so it is destroyed after it and the directory is still there
    // when the listener closes.
    PipeDirectory directory;
    PipeListener listener;
    // Both spellings must lead to the same place: the check of location() below expects
    // directory.pipePath() in either case.
    listener.setPipeName(byPipeName ? QStringLiteral("\\\\.\\pipe\\com_1") : directory.pipePath());
    QVERIFY2(listener.open(), qPrintable(listener.errorString()));
    QCOMPARE(listener.link(), PipeEnd::Link::Waiting);
    QCOMPARE(listener.location(), directory.pipePath());
    // Waiting for a client is the system's business: nothing here ticks meanwhile.
    QVERIFY(!anyTimerActive(listener));
    QSignalSpy arrived(&listener, &PipeListener::peerArrived);
    Collector collector(listener);
    SocatClient client(directory.pipePath());
    QVERIFY(arrived.wait(WaitMs));
    QVERIFY(arrived.first().first().toString().contains(QStringLiteral("(socat)")));
    QCOMPARE(listener.link(), PipeEnd::Link::Connected);
    const QByteArray toClient = randomBytes(size);
    // One byte longer so that the seed differs too: the two directions carry different data, and
    // bytes echoed back could not pass for the client's own.
    const QByteArray fromClient = randomBytes(size + 1);
    // QProcess buffers this and writes it while events run, so with the large payload the offer
    // below keeps both directions busy at once.
    client.process.write(fromClient);
    offer(listener, toClient);
    QCOMPARE(collector.until(fromClient.size()), fromClient);
    QCOMPARE(client.receive(toClient.size()), toClient);
}

void TestPipeListener::secondClient_data()
{
    QTest::addColumn<bool>("takeover");
    QTest::newRow("refused") << false;
    QTest::newRow("taken over") << true;
}

// Without takeover the first client stays: no departure, one refusal. With takeover the second
// replaces it: one departure, no refusal. In both cases exactly one client is left, and it must
// still get its bytes.
void TestPipeListener::secondClient()
{
    QFETCH(bool, takeover);
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = servedPath(directory, listener);
    listener.setTakeover(takeover);
    QVERIFY(listener.open());
    QSignalSpy arrived(&listener, &PipeListener::peerArrived);
    QSignalSpy refused(&listener, &PipeListener::peerRefused);
    QSignalSpy gone(&listener, &PipeListener::peerLeft);
    SocatClient first(path);
    QVERIFY(arrived.wait(WaitMs));
    SocatClient second(path);
    // wait() needs a new emission, so the arrival of the first client, already consumed above,
    // cannot satisfy it.
    QVERIFY(takeover ? arrived.wait(WaitMs) : refused.wait(WaitMs));
    const QString secondWho = second.name();
    const QString who = (takeover ? arrived.last() : refused.last()).first().toString();
    QVERIFY2(who.startsWith(secondWho), qPrintable(who));
    // Checked without further waiting: the old client's departure must have been reported by the
    // time the newcomer's arrival is.
    QCOMPARE(gone.count(), takeover ? 1 : 0);
    QCOMPARE(refused.count(), takeover ? 0 : 1);
    // The one dropped sees its pipe end; the one served gets the bytes.
    SocatClient &dropped = takeover ? first : second;
    SocatClient &served = takeover ? second : first;
    QVERIFY(dropped.hasEnded());
    QCOMPARE(listener.link(), PipeEnd::Link::Connected);
    const QByteArray bytes = randomBytes(4096);
    offer(listener, bytes);
    QCOMPARE(served.receive(bytes.size()), bytes);
}

void TestPipeListener::nextClientServed()
{
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = servedPath(directory, listener);
    QVERIFY(listener.open());
    QSignalSpy arrived(&listener, &PipeListener::peerArrived);
    QSignalSpy gone(&listener, &PipeListener::peerLeft);
    auto first = std::make_unique<SocatClient>(path);
    QVERIFY(arrived.wait(WaitMs));
    // Taken now because the client object no longer exists when peerLeft is checked.
    const QString firstWho = first->name();
    first.reset();
    QVERIFY(gone.wait(WaitMs));
    QVERIFY2(gone.first().at(0).toString().startsWith(firstWho),
             qPrintable(gone.first().at(0).toString()));
    QCOMPARE(gone.first().at(1).toString(), QStringLiteral("the client closed the pipe"));
    QCOMPARE(listener.link(), PipeEnd::Link::Waiting);
    // With no client there is nowhere to put bytes, so a caller that respects writeRoom() holds
    // them back.
    QCOMPARE(listener.writeRoom(), 0);
    // Made only after the first client has left, so what it collects can come from the next one
    // alone.
    Collector collector(listener);
    SocatClient next(path);
    QVERIFY(arrived.wait(WaitMs));
    QCOMPARE(listener.link(), PipeEnd::Link::Connected);
    const QByteArray bytes = randomBytes(1000);
    next.process.write(bytes);
    QCOMPARE(collector.until(bytes.size()), bytes);
}

void TestPipeListener::clientBackAtOnce_data()
{
    QTest::addColumn<bool>("takeover");
    QTest::addColumn<bool>("pausedAsItLeaves");
    QTest::newRow("one client at a time") << false << false;
    QTest::newRow("taking over") << true << false;
    // What the one who left sent must still be read, before the newcomer is served.
    QTest::newRow("one client at a time, reading paused as it leaves") << false << true;
}

// A client that closes and connects again at once, as a restarted VM does: its hang-up and its
// return come together, and the one who left must be seen gone, with all it sent, before the
// newcomer is judged.
void TestPipeListener::clientBackAtOnce()
{
    QFETCH(bool, takeover);
    QFETCH(bool, pausedAsItLeaves);
    constexpr int Rounds = 20;
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = servedPath(directory, listener);
    listener.setTakeover(takeover);
    QVERIFY(listener.open());
    QSignalSpy arrived(&listener, &PipeListener::peerArrived);
    QSignalSpy refused(&listener, &PipeListener::peerRefused);
    QSignalSpy gone(&listener, &PipeListener::peerLeft);
    Collector collector(listener);
    // A bare descriptor rather than a socat process: closing and connecting again are then two
    // adjacent calls, with no process start between them.
    int client = connectSocketTo(path);
    // Captures the variable by reference, so it closes whichever descriptor is current when the
    // test ends; the earlier ones are closed inside the loop.
    auto closeClient = qScopeGuard([&client] { ::close(client); });
    QVERIFY(client >= 0);
    QVERIFY(arrived.wait(WaitMs));
    QByteArray sent;
    for (int round = 1; round <= Rounds; ++round) {
        // Padded to four digits, so round 1 sends "0001" and round 20 sends "0020". The 80 bytes
        // in all show at once if a round was lost, repeated or out of order.
        const QByteArray said = QByteArray::number(round).rightJustified(4, '0');
        // MSG_NOSIGNAL turns a send to a closed peer into an error return, which the comparison
        // reports, instead of a SIGPIPE that would end the test program.
        QCOMPARE(::send(client, said.constData(), size_t(said.size()), MSG_NOSIGNAL),
                 ssize_t(said.size()));
        sent += said;
        // Paused before the close, so both the last bytes and the hang-up are still unread when
        // the newcomer connects.
        listener.setReadingPaused(pausedAsItLeaves);
        ::close(client);
        client = connectSocketTo(path);
        QVERIFY(client >= 0);
        // Both reach the listener in one turn of the event loop.
        QCoreApplication::processEvents();
        QCOMPARE(refused.count(), 0);
        // While reading is paused the departure must not be reported, since unread bytes would be
        // lost with it: in round 1 the count is still 0. Resuming lets the listener drain them,
        // report the departure and then take the newcomer.
        if (pausedAsItLeaves) {
            QCOMPARE(gone.count(), round - 1);
            listener.setReadingPaused(false);
        }
        // The very first client counts as one arrival, so round 1 is done at a count of 2. The
        // count is looked at first because the arrival may already have come during processEvents,
        // and wait() would not see it.
        QVERIFY2(arrived.count() > round || arrived.wait(WaitMs),
                 qPrintable(QString::number(round)));
        QCOMPARE(gone.count(), round);
        QCOMPARE(gone.last().at(1).toString(), QStringLiteral("the client closed the pipe"));
    }
    QCOMPARE(collector.until(sent.size()), sent);
    QCOMPARE(listener.link(), PipeEnd::Link::Connected);
}

void TestPipeListener::socketPermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QString>("expectedGroup");
    // A mode of -1 means that setSocketMode is not called, so this row checks the listener's own
    // default. With no group given, the expected group is root, which assumes that the tests run
    // with that group.
    QTest::newRow("default") << -1 << QString() << 0600 << QStringLiteral("root");
    QTest::newRow("group may connect")
        << 0660 << QStringLiteral("nogroup") << 0660 << QStringLiteral("nogroup");
    QTest::newRow("anyone may reach it") << 0666 << QString() << 0666 << QStringLiteral("root");
}

void TestPipeListener::socketPermissions()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(int, expectedMode);
    QFETCH(QString, expectedGroup);
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = servedPath(directory, listener);
    if (mode >= 0)
        listener.setSocketMode(mode);
    listener.setSocketGroup(group);
    // Bits others would have by the umask must not get in.
    const mode_t saved = ::umask(0);
    // The umask belongs to the whole process, so it is put back before any check that could leave
    // the function early.
    const bool opened = listener.open();
    ::umask(saved);
    QVERIFY2(opened, qPrintable(listener.errorString()));
    QVERIFY(S_ISSOCK(modeOf(path)));
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0140600 becomes 0600.
    QCOMPARE(int(modeOf(path) & 07777), expectedMode);
    QCOMPARE(groupOf(path), groupId(expectedGroup.toLatin1().constData()));
    // Nothing of its making is left beside it.
    QCOMPARE(QDir(directory.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QString::fromLatin1(PipeFile)});
}

// The rows state the rule for a directory: it must be ours, and others may write to it only if it
// is sticky. So 0755 and 01777 pass and 0777 and 0775 fail, while another user's directory fails
// even at 0755.
void TestPipeListener::unsafeDirectory_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("nobodys");
    QTest::addColumn<bool>("served");
    QTest::newRow("ours, closed to others") << 0755 << false << true;
    QTest::newRow("ours, shared with the sticky bit") << 01777 << false << true;
    QTest::newRow("another user's") << 0755 << true << false;
    QTest::newRow("writable by all, not sticky") << 0777 << false << false;
    QTest::newRow("writable by its group") << 0775 << false << false;
}

void TestPipeListener::unsafeDirectory()
{
    QFETCH(int, mode);
    QFETCH(bool, nobodys);
    QFETCH(bool, served);
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = servedPath(directory, listener, mode_t(mode));
    if (nobodys)
        QVERIFY(::chown(QFile::encodeName(directory.path()).constData(), nobody(), gid_t(-1)) == 0);
    QCOMPARE(listener.open(), served);
    // A refusal must come before anything is created: no socket may appear at the path.
    QCOMPARE(QFileInfo::exists(path), served);
    if (served)
        return;
    QCOMPARE(listener.link(), PipeEnd::Link::Closed);
    QVERIFY2(listener.errorString().contains(QStringLiteral("no safe place")),
             qPrintable(listener.errorString()));
}

void TestPipeListener::leftover_data()
{
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a socket nothing answers on") << Leftover::StaleSocket << true << QString();
    QTest::newRow("a live server's socket")
        << Leftover::LiveServer << false << QStringLiteral("already listens");
    QTest::newRow("a regular file")
        << Leftover::RegularFile << false << QStringLiteral("is not a socket");
    QTest::newRow("another user's dead socket in a shared directory")
        << Leftover::OthersStaleSocketInSticky << false << QStringLiteral("belongs to nobody");
}

void TestPipeListener::leftover()
{
    QFETCH(Leftover, leftover);
    QFETCH(bool, served);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    PipeListener listener;
    // The directory itself is acceptable here, being ours and sticky, so the refusal can only be
    // due to the owner of the socket in it.
    const bool sticky = leftover == Leftover::OthersStaleSocketInSticky;
    const QString path = servedPath(directory, listener, sticky ? 01777 : 0700);
    const QByteArray file = QFile::encodeName(path);
    int liveServer = -1;
    if (leftover == Leftover::RegularFile) {
        QFile regular(path);
        QVERIFY(regular.open(QIODevice::WriteOnly));
    } else {
        // The second argument is true only for the live server. Its descriptor has to stay open
        // until open() has been tried, or nothing would answer on the socket any more.
        liveServer = bindSocketAt(path, leftover == Leftover::LiveServer);
        QVERIFY(liveServer >= 0);
    }
    // Done after the bind, because the socket is created in our own name. The group is left as it
    // is.
    if (sticky)
        QVERIFY(::lchown(file.constData(), nobody(), gid_t(-1)) == 0);
    // Something exists at the path both before and after, so existence proves nothing; the inode
    // number tells a new socket from the old one.
    struct stat before = {};
    QVERIFY(::lstat(file.constData(), &before) == 0);
    QCOMPARE(listener.open(), served);
    struct stat after = {};
    QVERIFY(::lstat(file.constData(), &after) == 0);
    // Replaced only where nothing answered; everyone else's is left as it was.
    QCOMPARE(after.st_ino != before.st_ino, served);
    if (!served)
        QVERIFY2(listener.errorString().contains(reason), qPrintable(listener.errorString()));
    if (liveServer > 0)
        ::close(liveServer);
}

void TestPipeListener::otherUser_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("supplementaryGroup");
    QTest::addColumn<bool>("served");
    // The refused rows use 0666 so that the system lets the client connect and the decision falls
    // to the listener. With 0660 the connection would fail earlier and peerRefused would never be
    // emitted.
    QTest::newRow("open to all, not ours") << 0666 << QString() << QString() << false;
    QTest::newRow("open to a group it is not in")
        << 0666 << QStringLiteral("root") << QString() << false;
    // Relies on nogroup being a group that nobody belongs to.
    QTest::newRow("in the allowed group") << 0660 << QStringLiteral("nogroup") << QString() << true;
    // Given by the service manager alone, with no line in /etc/group that says so.
    QTest::newRow("in the allowed group as a supplementary one only")
        << 0660 << QStringLiteral("users") << QStringLiteral("users") << true;
}

void TestPipeListener::otherUser()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(QString, supplementaryGroup);
    QFETCH(bool, served);
    if (::geteuid() != 0)
        QSKIP("running a client as another user needs root");
    QTemporaryDir directory;
    PipeListener listener;
    // 0755 rather than the default 0700: the other user must be able to pass through the directory
    // to reach the socket.
    const QString path = servedPath(directory, listener, 0755);
    listener.setSocketMode(mode);
    listener.setSocketGroup(group);
    QVERIFY2(listener.open(), qPrintable(listener.errorString()));
    QSignalSpy arrived(&listener, &PipeListener::peerArrived);
    QSignalSpy refused(&listener, &PipeListener::peerRefused);
    SocatClient client(path, User::Nobody, supplementaryGroup);
    QVERIFY(served ? arrived.wait(WaitMs) : refused.wait(WaitMs));
    const QString who = (served ? arrived : refused).first().first().toString();
    QVERIFY2(who.endsWith(QStringLiteral("of user nobody")), qPrintable(who));
    // A refused client does not take up the place: the listener goes on waiting for another.
    QCOMPARE(listener.link(), served ? PipeEnd::Link::Connected : PipeEnd::Link::Waiting);
    // A refused client sees its pipe end at once.
    if (!served)
        QVERIFY(client.hasEnded());
}

void TestPipeListener::closeRemovesSocket_data()
{
    QTest::addColumn<bool>("byDestructor");
    QTest::addColumn<bool>("withClient");
    QTest::newRow("close, no client") << false << false;
    QTest::newRow("close, a client served") << false << true;
    QTest::newRow("destroyed, a client served") << true << true;
}

void TestPipeListener::closeRemovesSocket()
{
    QFETCH(bool, byDestructor);
    QFETCH(bool, withClient);
    QTemporaryDir directory;
    // Held by pointer so that one row can destroy the listener in mid-test and check that the
    // destructor cleans up as close() does.
    auto listener = std::make_unique<PipeListener>();
    const QString path = servedPath(directory, *listener);
    QVERIFY(listener->open());
    QVERIFY(QFileInfo::exists(path));
    std::unique_ptr<SocatClient> client;
    QSignalSpy arrived(listener.get(), &PipeListener::peerArrived);
    if (withClient) {
        client = std::make_unique<SocatClient>(path);
        QVERIFY(arrived.wait(WaitMs));
    }
    if (byDestructor)
        listener.reset();
    else
        listener->close();
    // Checked with no event processing in between, so the socket must be removed within close() or
    // the destructor itself.
    QVERIFY(!QFileInfo::exists(path));
    if (client)
        QVERIFY(client->hasEnded());
    // Null in the destructor row, where there is no state left to ask for.
    if (listener)
        QCOMPARE(listener->link(), PipeEnd::Link::Closed);
}

void TestPipeListener::missingDirectory()
{
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = directory.filePath(QStringLiteral("gone/com_1"));
    listener.setPipeName(path);
    // The failure is both returned and signalled, exactly once, and during open() itself, since no
    // events are run before the count is checked.
    QSignalSpy failed(&listener, &PipeEnd::attemptFailed);
    QVERIFY(!listener.open());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(listener.errorString(),
             QStringLiteral("the directory of %1 does not exist").arg(path));
}

// A process out of descriptors cannot take a client that waits, and the system says so again at
// every turn of the event loop: the listener must stand back rather than spin, and take the
// client once descriptors are free.
void TestPipeListener::descriptorsRunOut()
{
    QTemporaryDir directory;
    PipeListener listener;
    const QString path = servedPath(directory, listener);
    QVERIFY(listener.open());
    QSignalSpy arrived(&listener, &PipeListener::peerArrived);
    QSignalSpy failed(&listener, &PipeListener::acceptFailed);
    QProcess client;
    // The process is started while descriptors are still plentiful, and the sleep gives the test
    // time to lower the limit before the client connects. exec puts socat in the shell's place, so
    // kill() below reaches socat itself.
    client.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("sleep 0.3; exec socat - UNIX-CONNECT:") +
                                            path + QStringLiteral(",forever,interval=0.1")});
    QVERIFY(client.waitForStarted(WaitMs));
    rlimit limit = {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    // dup returns the lowest free descriptor number, which is released again at once. If it is 23,
    // then 0 to 22 are in use, and a limit of 23 allows only numbers below 23: what is open keeps
    // working, but nothing more can be opened.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // Only the soft limit changes; with the hard limit kept, the process may raise it again
    // without special rights.
    rlimit lowered = limit;
    lowered.rlim_cur = rlim_t(lowestFree);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    // The rest of the binary must not run short of descriptors when a check below fails.
    auto restore = qScopeGuard([&limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    QVERIFY(failed.wait(WaitMs));
    // Half the pause is long enough for a spinning listener to fail many times, yet too short for
    // a proper second attempt, so the count must still be 1.
    QTest::qWait(PipeListener::AcceptPauseMs / 2);
    const qsizetype failures = failed.count();
    // Restored by hand from here on, so that the result can be checked and the comparisons below
    // run with descriptors available again.
    restore.dismiss();
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    QCOMPARE(failures, 1);
    QVERIFY2(listener.errorString().contains(QStringLiteral("open files")),
             qPrintable(listener.errorString()));
    // The client has been waiting all along; the listener has to take it by itself once its pause
    // is over, without being opened again.
    QVERIFY(arrived.wait(WaitMs));
    client.kill();
    client.waitForFinished(WaitMs);
}

// Supplies a main with a QCoreApplication, which gives the event loop the tests need without a
// display. The .moc file is included because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestPipeListener)
#include "tst_pipelistener.moc"
