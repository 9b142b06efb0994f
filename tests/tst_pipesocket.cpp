// A fortified build would bring an inline recv() of the C library's own, clashing with ours.
#undef _FORTIFY_SOURCE

#include "byteruns.h"
#include "messagelog.h"
#include "pipeserver.h"
#include "pipesocket.h"
#include "socketlistener.h"
#include "streampump.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A failed peek that is not a broken pipe cannot be had from a real socket on demand, so it is
// injected where the link's platform layer meets the C library: this program's recv() comes
// first. Everything else goes through to the system unchanged.
int failNextPeekWith = 0;
bool peekFailed = false;
int readCalls = 0;
size_t lastReadAsked = 0;

} // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    if (flags & MSG_PEEK) {
        peekFailed = failNextPeekWith != 0;
        if (peekFailed) {
            errno = std::exchange(failNextPeekWith, 0);
            return -1;
        }
    } else {
        ++readCalls;
        lastReadAsked = size;
        // A read after a failed peek would wait for bytes that are not there: fail the test
        // rather than hang it.
        if (peekFailed)
            flags |= MSG_DONTWAIT;
    }
    return ::recvfrom(fd, buffer, size, flags, nullptr, nullptr);
}

namespace {

// Far below the link's wait for a busy server, yet far above what a failing connect takes even
// on a loaded machine.
constexpr qint64 AtOnceMs = PipeSocket::WaitTimeoutMs / 5;
constexpr int GenerousMs = 10000;

// Far more than a server's socket and the link's queue hold together, in the serial side's
// chunks of a poll at a fast line rate.
constexpr qsizetype StalledPayloadSize = 2 * 1024 * 1024;
constexpr qsizetype StalledChunk = 4096;
// Long enough that a write that waits for the server shows, short enough for a test.
constexpr int StallMs = 3000;
const QString OverflowWarning = QStringLiteral("does not keep up");
const QString CloseWarning = QStringLiteral("dropped at close");

enum class Obstacle { Nothing, StaleSocket, RegularFile, Directory };
enum class ServerEnd { Closes, IsKilled };
enum class Stall { StopsReading, NeverAccepts };
// What stands at the pipe's path in the shared temporary directory.
enum class PathTo { OwnSocket, OwnLink, OthersLink, SocketGivenAway };

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                        size / qsizetype(sizeof(quint32)));
    return bytes;
}

// The count of bytes a warning gives.
qint64 countIn(const QString &warning)
{
    static const QRegularExpression number(QStringLiteral("(\\d+) bytes"));
    return number.match(warning).captured(1).toLongLong();
}

// Offers the payload to the link in serial-side chunks, a poll tick after each, the way the
// window does; how much the link took on, and the longest any write took.
struct Offer
{
    qint64 accepted = 0;
    qint64 longestWriteMs = 0;
    qsizetype offered = 0;

    // Until offeredEnd is offered, or the first write that could not keep all it was given.
    void make(PipeSocket &link, const QByteArray &payload, qsizetype offeredEnd,
              bool stopAtOverflow)
    {
        while (offered < offeredEnd) {
            const QByteArray chunk = payload.mid(offered, StalledChunk);
            QElapsedTimer clock;
            clock.start();
            const qint32 taken = link.write(chunk);
            longestWriteMs = std::max(longestWriteMs, clock.elapsed());
            accepted += taken;
            offered += chunk.size();
            if (stopAtOverflow && taken < chunk.size())
                return;
            link.readpipeslot();
        }
    }
};

QTimer *pollTimer(const PipeSocket &link)
{
    return link.findChild<QTimer *>();
}

// Every byte value, in a pattern that also shows a chunk lost, doubled or out of place.
QByteArray everyByteValue(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i + i / 256) % 256);
    return bytes;
}

bool connectTo(PipeServer &server, PipeSocket &link)
{
    return server.isValid() && server.listen() && link.open() && server.waitForClient();
}

// A failed open must come back at once and leave nothing behind.
void verifyOpenFailsAtOnce(PipeSocket &link)
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.open());
    QVERIFY2(clock.elapsed() < AtOnceMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
    QVERIFY(!pollTimer(link)->isActive());
}

bool placeAtPipePath(PipeServer &server, Obstacle obstacle)
{
    QFile file(server.path());
    switch (obstacle) {
    case Obstacle::Nothing:
        return server.isValid() && !file.exists();
    case Obstacle::StaleSocket:
        return server.makeStaleSocket();
    case Obstacle::RegularFile:
        return file.open(QIODevice::WriteOnly) && file.write("not a socket") > 0;
    case Obstacle::Directory:
        return QDir().mkdir(server.path());
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(ServerEnd)
Q_DECLARE_METATYPE(Stall)
Q_DECLARE_METATYPE(PathTo)

class TestPipeSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void metaObjectInterface();
    void newLinkIsIdle();
    void openFailsAtOnceWithoutServer_data();
    void openFailsAtOnceWithoutServer();
    void openReachesSocketAtPathTooLongForAddress();
    void openFollowsOnlyTrustedPaths_data();
    void openFollowsOnlyTrustedPaths();
    void missingTempDirectoryIsNoServer();
    void openWhileConnectedMakesNoSecondConnection();
    void openWaitsForRoomInFullBacklog_data();
    void openWaitsForRoomInFullBacklog();
    void ticksDeliverWhatWaits_data();
    void ticksDeliverWhatWaits();
    void failedPeekEndsTickWithoutRead_data();
    void failedPeekEndsTickWithoutRead();
    void writeDeliversEveryByte_data();
    void writeDeliversEveryByte();
    void emptyWriteKeepsPolling();
    void steadyWritesKeepPolling();
    void serverGoneBreaksPipe_data();
    void serverGoneBreaksPipe();
    void writeAfterServerGoneKeepsProcess();
    void stalledServerNeverHoldsWrites_data();
    void stalledServerNeverHoldsWrites();
    void closeHandsOverOnlyWhatServerTakes();
    void otherUsersServerRefused();
    void closeTwiceClosesOnce();
    void destroyingLinkClosesConnection();
};

void TestPipeSocket::initTestCase()
{
    // An inherited "ignore" would hide a write that raises SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
}

void TestPipeSocket::metaObjectInterface()
{
    // The window connects by these signatures as strings: a renamed one fails only at run time.
    const QMetaObject &meta = PipeSocket::staticMetaObject;
    QCOMPARE(meta.className(), "PipeSocket");
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 3);
    const QMetaMethod readyRead = meta.method(meta.methodOffset());
    const QMetaMethod broken = meta.method(meta.methodOffset() + 1);
    const QMetaMethod slot = meta.method(meta.methodOffset() + 2);
    QCOMPARE(readyRead.methodSignature(), QByteArray("readyRead(QByteArray)"));
    QCOMPARE(readyRead.methodType(), QMetaMethod::Signal);
    QCOMPARE(broken.methodSignature(), QByteArray("PipeSocket_PipeBrokenSign()"));
    QCOMPARE(broken.methodType(), QMetaMethod::Signal);
    QCOMPARE(slot.methodSignature(), QByteArray("readpipeslot()"));
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Public);
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 0);
}

void TestPipeSocket::newLinkIsIdle()
{
    PipeServer server;
    QVERIFY(server.listen());
    PipeSocket link;
    QSignalSpy read(&link, SIGNAL(readyRead(QByteArray)));
    QSignalSpy broken(&link, SIGNAL(PipeSocket_PipeBrokenSign()));

    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
    link.close();
    QCOMPARE(link.write("bytes"), 0);

    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
    QVERIFY(!pollTimer(link)->isActive());
    QCOMPARE(server.clientCount(), 0);
    QCOMPARE(read.count(), 0);
    QCOMPARE(broken.count(), 0);
}

void TestPipeSocket::openFailsAtOnceWithoutServer_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::newRow("nothing at the path") << Obstacle::Nothing;
    QTest::newRow("stale socket, no listener") << Obstacle::StaleSocket;
    QTest::newRow("regular file") << Obstacle::RegularFile;
    QTest::newRow("directory") << Obstacle::Directory;
}

void TestPipeSocket::openFailsAtOnceWithoutServer()
{
    QFETCH(Obstacle, obstacle);
    PipeServer server;
    QVERIFY(placeAtPipePath(server, obstacle));
    PipeSocket link;
    verifyOpenFailsAtOnce(link);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(server.listen());
    QVERIFY(link.open());
    QCOMPARE(link.state(), int(PipeSocket::Connected));
    QVERIFY(pollTimer(link)->isActive());
    QVERIFY(server.waitForClient());
}

// The link connects through the socket file it has checked, not through its name, so a path
// longer than a socket address holds is no obstacle.
void TestPipeSocket::openReachesSocketAtPathTooLongForAddress()
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/fd")))
        QSKIP("Without /proc the link connects by name, which a socket address limits.");
    PipeServer server;
    QVERIFY(server.listen());
    const QString longDirectory = server.directory() + QLatin1Char('/') + QString(150, 'd');
    QVERIFY(QDir().mkpath(longDirectory));
    QVERIFY(QFile::rename(server.path(), longDirectory + QStringLiteral("/com_1")));
    qputenv("TMPDIR", QFile::encodeName(longDirectory));
    PipeSocket link;
    QVERIFY(link.open());
    QVERIFY(server.waitForClient());
}

void TestPipeSocket::openFollowsOnlyTrustedPaths_data()
{
    QTest::addColumn<PathTo>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("our own socket") << PathTo::OwnSocket << true;
    QTest::newRow("our own link to our own socket") << PathTo::OwnLink << true;
    QTest::newRow("another user's link to root's socket") << PathTo::OthersLink << false;
    QTest::newRow("a socket file given to another user") << PathTo::SocketGivenAway << false;
}

// The temporary directory is shared: a link there is followed only when it is ours or root's,
// and the socket it leads to is used only when its file's owner is who serves it, and that is
// us or root. Another user could otherwise send the serial line to any socket root serves.
void TestPipeSocket::openFollowsOnlyTrustedPaths()
{
    QFETCH(PathTo, path);
    QFETCH(bool, accepted);
    const passwd *nobody = ::getpwnam("nobody");
    if ((path == PathTo::OthersLink || path == PathTo::SocketGivenAway) &&
        (::geteuid() != 0 || nobody == nullptr))
        QSKIP("Giving a file to another user needs root and the user nobody.");
    PipeServer server;
    QVERIFY(server.listen());
    QTemporaryDir elsewhere;
    const QByteArray served = QFile::encodeName(elsewhere.filePath(QStringLiteral("vm.sock")));
    const QByteArray atPipe = QFile::encodeName(server.path());
    if (path == PathTo::OwnLink || path == PathTo::OthersLink) {
        QVERIFY(::rename(atPipe.constData(), served.constData()) == 0);
        QVERIFY(::symlink(served.constData(), atPipe.constData()) == 0);
    }
    if (path == PathTo::OthersLink)
        QVERIFY(::lchown(atPipe.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    if (path == PathTo::SocketGivenAway)
        QVERIFY(::chown(atPipe.constData(), nobody->pw_uid, nobody->pw_gid) == 0);

    PipeSocket link;
    QCOMPARE(link.open(), accepted);
    QCOMPARE(link.state(), int(accepted ? PipeSocket::Connected : PipeSocket::Disconnected));
    // A path that is not trusted is refused before anything connects to it.
    QCOMPARE(server.waitForClient(accepted ? PipeServer::DefaultTimeoutMs : 0), accepted);
}

// A temporary directory that does not exist holds no pipe: the link must not look for one in
// another directory, such as the root of the file system.
void TestPipeSocket::missingTempDirectoryIsNoServer()
{
    PipeServer server;
    const QString rootSocket = QStringLiteral("/com_1");
    int rootListener = -1;
    auto removeRootSocket = qScopeGuard([&] {
        if (rootListener >= 0) {
            ::close(rootListener);
            QFile::remove(rootSocket);
        }
    });
    // Where a link that lost its directory would end up; served when it can be, to show it.
    if (::geteuid() == 0 && !QFileInfo::exists(rootSocket)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/com_1");
        rootListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(::bind(rootListener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(rootListener, 1) == 0);
    }
    qputenv("TMPDIR", QFile::encodeName(server.directory() + QStringLiteral("/missing")));
    PipeSocket link;
    verifyOpenFailsAtOnce(link);
}

void TestPipeSocket::openWhileConnectedMakesNoSecondConnection()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));

    QVERIFY(link.open());
    QCOMPARE(link.state(), int(PipeSocket::Connected));
    QCOMPARE(server.clientCount(), 1);
    QCOMPARE(link.write("still the first"), 15);
    QCOMPARE(server.receive(15), QByteArray("still the first"));
}

void TestPipeSocket::openWaitsForRoomInFullBacklog_data()
{
    QTest::addColumn<int>("acceptAfterMs");
    QTest::addColumn<bool>("opens");
    QTest::newRow("nobody accepts") << -1 << false;
    QTest::newRow("server accepts in time") << 1000 << true;
}

void TestPipeSocket::openWaitsForRoomInFullBacklog()
{
    QFETCH(int, acceptAfterMs);
    QFETCH(bool, opens);
    PipeServer server;
    QVERIFY(server.listen(0));
    QVERIFY(server.fillBacklog() > 0);
    if (acceptAfterMs >= 0)
        QVERIFY(server.acceptLater(acceptAfterMs));
    PipeSocket link;

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(link.open(), opens);
    const qint64 elapsed = clock.elapsed();

    const QByteArray took = QByteArray::number(elapsed) + " ms";
    if (opens) {
        QCOMPARE(link.state(), int(PipeSocket::Connected));
        QVERIFY2(elapsed >= acceptAfterMs / 2, took.constData());
    } else {
        QCOMPARE(link.state(), int(PipeSocket::Disconnected));
        QVERIFY2(elapsed >= PipeSocket::WaitTimeoutMs - 100, took.constData());
        QVERIFY2(elapsed < 3 * PipeSocket::WaitTimeoutMs, took.constData());
        // The attempt that gave up leaves no connection behind in the server's queue.
        QCOMPARE(server.clientCount(), 0);
    }
}

void TestPipeSocket::ticksDeliverWhatWaits_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QList<int>>("chunks");
    QTest::newRow("nothing") << 0 << QList<int>{};
    QTest::newRow("one byte") << 1 << QList<int>{1};
    QTest::newRow("one buffer") << 1024 << QList<int>{1024};
    QTest::newRow("one buffer and a byte") << 1025 << QList<int>{1024, 1};
    QTest::newRow("3000 bytes") << 3000 << QList<int>{1024, 1024, 952};
}

void TestPipeSocket::ticksDeliverWhatWaits()
{
    QFETCH(int, waiting);
    QFETCH(QList<int>, chunks);
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy read(&link, SIGNAL(readyRead(QByteArray)));
    const QByteArray sent = everyByteValue(waiting);
    QVERIFY(server.send(sent));

    // Ticked by hand, with no event loop running, so that each tick is seen on its own; the
    // last one finds nothing.
    QByteArray delivered;
    chunks.append(0);
    for (int expected : std::as_const(chunks)) {
        const int signalsBefore = read.count();
        readCalls = 0;
        link.readpipeslot();
        QCOMPARE(read.count() - signalsBefore, expected > 0 ? 1 : 0);
        QCOMPARE(readCalls, expected > 0 ? 1 : 0);
        if (expected > 0) {
            QCOMPARE(lastReadAsked, size_t(expected));
            const QByteArray chunk = read.last().first().toByteArray();
            QCOMPARE(chunk.size(), expected);
            delivered += chunk;
        }
    }
    QCOMPARE(delivered, sent);
    QCOMPARE(link.state(), int(PipeSocket::Connected));
}

void TestPipeSocket::failedPeekEndsTickWithoutRead_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("gone");

    QTest::newRow("passing fault") << ENOMEM << false;
    QTest::newRow("reset") << ECONNRESET << true;
    QTest::newRow("not connected") << ENOTCONN << true;
}

void TestPipeSocket::failedPeekEndsTickWithoutRead()
{
    QFETCH(int, error);
    QFETCH(bool, gone);

    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy read(&link, SIGNAL(readyRead(QByteArray)));
    QSignalSpy broken(&link, SIGNAL(PipeSocket_PipeBrokenSign()));
    QVERIFY(server.send("first"));
    link.readpipeslot();
    QCOMPARE(read.count(), 1);

    // The tick before found five bytes; this one must not go on by that count.
    failNextPeekWith = error;
    readCalls = 0;
    link.readpipeslot();
    QCOMPARE(readCalls, 0);
    QCOMPARE(read.count(), 1);
    QCOMPARE(broken.count(), gone ? 1 : 0);
    QCOMPARE(link.state(), int(gone ? PipeSocket::Disconnected : PipeSocket::Connected));
    QCOMPARE(pollTimer(link)->isActive(), !gone);
    if (gone)
        return;

    QVERIFY(server.send("second"));
    link.readpipeslot();
    QCOMPARE(read.count(), 2);
    QCOMPARE(read.last().first().toByteArray(), QByteArray("second"));
}

void TestPipeSocket::writeDeliversEveryByte_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("one buffer") << 1024;
    QTest::newRow("5000 bytes") << 5000;
}

void TestPipeSocket::writeDeliversEveryByte()
{
    QFETCH(int, size);
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    const QByteArray data = everyByteValue(size);

    QCOMPARE(link.write(data), size);
    QCOMPARE(server.receive(size), data);
    QCOMPARE(link.state(), int(PipeSocket::Connected));
    QVERIFY(pollTimer(link)->isActive());
}

// The serial side writes after each of its own 10 ms polls; writes that come at least that
// often must not hold back the link's ticks.
void TestPipeSocket::steadyWritesKeepPolling()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QByteArray delivered;
    connect(&link, &PipeSocket::readyRead, &link,
            [&](const QByteArray &chunk) { delivered += chunk; });
    QTimer writer;
    writer.setInterval(PipeSocket::PollIntervalMs / 2);
    connect(&writer, &QTimer::timeout, &link, [&] { link.write("x"); });
    writer.start();

    QVERIFY(server.send("from the server"));
    QTRY_COMPARE_WITH_TIMEOUT(delivered, QByteArray("from the server"), GenerousMs);

    server.closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), int(PipeSocket::Disconnected), GenerousMs);
}

void TestPipeSocket::emptyWriteKeepsPolling()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QByteArray delivered;
    connect(&link, &PipeSocket::readyRead, &link,
            [&](const QByteArray &chunk) { delivered += chunk; });

    QCOMPARE(link.write(QByteArray()), 0);
    QCOMPARE(link.state(), int(PipeSocket::Connected));

    // Left to its own timer now: the bytes come in, a buffer a tick.
    const QByteArray sent = everyByteValue(3000);
    QVERIFY(server.send(sent));
    QTRY_COMPARE_WITH_TIMEOUT(delivered, sent, GenerousMs);
}

void TestPipeSocket::serverGoneBreaksPipe_data()
{
    QTest::addColumn<ServerEnd>("end");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<bool>("oursUnread");
    QTest::newRow("closes, nothing waiting") << ServerEnd::Closes << 0 << false;
    QTest::newRow("killed, nothing waiting") << ServerEnd::IsKilled << 0 << false;
    QTest::newRow("closes, 3000 bytes waiting") << ServerEnd::Closes << 3000 << false;
    QTest::newRow("killed, 3000 bytes waiting") << ServerEnd::IsKilled << 3000 << false;
    // Unread bytes at the server's end make its going a reset rather than an end of stream.
    QTest::newRow("closes, ours unread") << ServerEnd::Closes << 0 << true;
    QTest::newRow("closes, ours unread, 3000 waiting") << ServerEnd::Closes << 3000 << true;
}

void TestPipeSocket::serverGoneBreaksPipe()
{
    QFETCH(ServerEnd, end);
    QFETCH(int, waiting);
    QFETCH(bool, oursUnread);
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QByteArray delivered;
    bool readAfterBroken = false;
    int brokenSeen = 0;
    int stateInside = -1;
    connect(&link, &PipeSocket::readyRead, &link, [&](const QByteArray &chunk) {
        readAfterBroken = readAfterBroken || brokenSeen > 0;
        delivered += chunk;
    });
    connect(&link, &PipeSocket::PipeSocket_PipeBrokenSign, &link, [&] {
        ++brokenSeen;
        stateInside = link.state();
    });

    if (oursUnread)
        QCOMPARE(link.write("never read"), 10);
    const QByteArray sent = everyByteValue(waiting);
    QVERIFY(server.send(sent));
    if (end == ServerEnd::IsKilled) {
        QVERIFY(server.serveFromChild());
        QVERIFY(server.killServer());
    } else {
        server.closeClient();
    }

    // Ticked by hand, the server already gone: the ticks that drain what waits come first, and
    // the very next one finds the pipe broken.
    const int drainingTicks =
        (waiting + PipeSocket::ReadBufferSize - 1) / PipeSocket::ReadBufferSize;
    for (int tick = 0; tick < drainingTicks; ++tick)
        link.readpipeslot();
    QCOMPARE(delivered, sent);
    QCOMPARE(brokenSeen, 0);
    link.readpipeslot();
    QCOMPARE(brokenSeen, 1);
    QCOMPARE(stateInside, int(PipeSocket::Disconnected));
    QVERIFY(!readAfterBroken);
    QVERIFY(!pollTimer(link)->isActive());
    QTest::qWait(10 * PipeSocket::PollIntervalMs);
    QCOMPARE(brokenSeen, 1);

    QVERIFY(server.listen());
    QVERIFY(link.open());
    QCOMPARE(link.state(), int(PipeSocket::Connected));
    QVERIFY(server.waitForClient());
}

void TestPipeSocket::writeAfterServerGoneKeepsProcess()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy broken(&link, SIGNAL(PipeSocket_PipeBrokenSign()));
    server.closeClient();

    const QByteArray data(5000, 'w');
    QVERIFY(link.write(data) < data.size());
    QTRY_COMPARE_WITH_TIMEOUT(broken.count(), 1, GenerousMs);
    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
}

void TestPipeSocket::stalledServerNeverHoldsWrites_data()
{
    QTest::addColumn<Stall>("stall");
    QTest::newRow("server stops reading") << Stall::StopsReading;
    QTest::newRow("server never accepts") << Stall::NeverAccepts;
}

// Whatever a server does, a write comes back at once; what it could not hand over waits, up to
// the link's capacity, and reaches the server in order once it reads again, followed by what
// came after, with one gap where the overflow was dropped.
void TestPipeSocket::stalledServerNeverHoldsWrites()
{
    QFETCH(Stall, stall);
    SocketListener listener;
    QVERIFY(listener.isListening());
    PipeSocket link;
    QVERIFY(link.open());
    std::unique_ptr<StreamPump> server;
    if (stall == Stall::StopsReading) {
        server = std::make_unique<StreamPump>(listener.takeClient(PipeServer::DefaultTimeoutMs));
        server->pauseReading(StallMs);
    }
    const QByteArray payload = randomBytes(StalledPayloadSize);
    Offer offer;
    const qsizetype stalledPart = payload.size() - StalledChunk;
    MessageLog log;
    offer.make(link, payload, stalledPart, false);
    qInfo("the longest write took %lld ms; the link took on %lld of %lld bytes",
          offer.longestWriteMs, offer.accepted, qint64(stalledPart));
    QVERIFY(offer.longestWriteMs < AtOnceMs);
    QVERIFY(offer.accepted < stalledPart);
    QCOMPARE(link.state(), int(PipeSocket::Connected));

    if (server)
        server->pauseReading(0);
    else
        server = std::make_unique<StreamPump>(listener.takeClient(PipeServer::DefaultTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(server->receivedCount(), offer.accepted, GenerousMs);
    offer.make(link, payload, payload.size(), false);
    QTRY_COMPARE_WITH_TIMEOUT(server->receivedCount(), offer.accepted, GenerousMs);
    QCOMPARE(gapsInSubsequence(server->received(), payload), 1);
    QVERIFY(server->received().endsWith(payload.right(StalledChunk)));
    QCOMPARE(log.matching(OverflowWarning).size(), 1);
}

// Closing hands the server what it takes at once and drops the rest, counted, without waiting.
void TestPipeSocket::closeHandsOverOnlyWhatServerTakes()
{
    SocketListener listener;
    QVERIFY(listener.isListening());
    PipeSocket link;
    QVERIFY(link.open());
    StreamPump server(listener.takeClient(PipeServer::DefaultTimeoutMs));
    server.pauseReading(StallMs);
    const QByteArray payload = randomBytes(StalledPayloadSize);
    MessageLog log;
    Offer offer;
    offer.make(link, payload, payload.size(), true);

    QElapsedTimer clock;
    clock.start();
    link.close();
    const qint64 closeMs = clock.elapsed();
    const QStringList dropped = log.matching(CloseWarning);
    QCOMPARE(dropped.size(), 1);
    const qint64 warned = countIn(dropped.first());
    qInfo("close took %lld ms and dropped %lld of %lld bytes taken on", closeMs, warned,
          offer.accepted);
    QVERIFY(closeMs < AtOnceMs);
    QVERIFY(warned > 0);

    server.pauseReading(0);
    QTRY_VERIFY_WITH_TIMEOUT(server.peerGone(), GenerousMs);
    QCOMPARE(server.receivedCount() + warned, offer.accepted);
    QCOMPARE(server.received(), payload.left(server.receivedCount()));
}

void TestPipeSocket::otherUsersServerRefused()
{
    if (::geteuid() != 0)
        QSKIP("Serving as another user needs root.");
    PipeServer server;
    QVERIFY(server.listenAsUser("nobody"));
    PipeSocket link;

    QVERIFY(!link.open());
    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
    QCOMPARE(link.write("serial data"), 0);

    // It had to connect to learn who serves, and left again without a byte.
    QVERIFY(server.waitForClient());
    QVERIFY(server.waitForClientGone());
    QCOMPARE(server.receive(1, 0), QByteArray());
}

void TestPipeSocket::closeTwiceClosesOnce()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy read(&link, SIGNAL(readyRead(QByteArray)));
    QSignalSpy broken(&link, SIGNAL(PipeSocket_PipeBrokenSign()));

    link.close();
    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
    QVERIFY(!pollTimer(link)->isActive());
    QVERIFY(server.waitForClientGone());

    // What the process opens next takes the descriptor that the link let go: a second close
    // that closed it again would pull it from under its new owner.
    QList<int> reused;
    for (int i = 0; i < 16; ++i)
        reused.append(::dup(STDERR_FILENO));
    link.close();
    for (int fd : std::as_const(reused)) {
        QVERIFY(::fcntl(fd, F_GETFD) != -1);
        ::close(fd);
    }
    QCOMPARE(link.state(), int(PipeSocket::Disconnected));
    QCOMPARE(read.count(), 0);
    QCOMPARE(broken.count(), 0);
    QVERIFY(link.open());
    QVERIFY(server.waitForClient());
}

void TestPipeSocket::destroyingLinkClosesConnection()
{
    PipeServer server;
    QVERIFY(server.listen());
    {
        PipeSocket link;
        QVERIFY(link.open());
        QVERIFY(server.waitForClient());
    }
    QVERIFY(server.waitForClientGone());
}

QTEST_GUILESS_MAIN(TestPipeSocket)
#include "tst_pipesocket.moc"
