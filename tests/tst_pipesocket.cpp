// A fortified build would bring an inline recv() of the C library's own, clashing with ours.
#undef _FORTIFY_SOURCE

#include "byteruns.h"
#include "messagelog.h"
#include "permissionsenforced.h"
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
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A failed read that is not a broken pipe cannot be had from a real socket on demand, so it is
// injected where the link's platform layer meets the C library: this program's recv() comes
// first. Everything else goes through to the system unchanged.
int failNextReadWith = 0;
int readCalls = 0;
size_t lastReadAsked = 0;

} // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    ++readCalls;
    lastReadAsked = size;
    if (failNextReadWith != 0) {
        errno = std::exchange(failNextReadWith, 0);
        return -1;
    }
    return ::recvfrom(fd, buffer, size, flags, nullptr, nullptr);
}

namespace {

// Far below the link's wait for a busy server, yet far above what a failing connect takes even
// on a loaded machine.
constexpr qint64 AtOnceMs = PipeSocket::WaitTimeoutMs / 5;
constexpr int GenerousMs = 10000;
constexpr qint64 Chunk = PipeSocket::ReadChunkSize;

// Far more than a server's socket and the link's queue hold together.
constexpr qsizetype StalledPayloadSize = 2 * 1024 * 1024;
constexpr qsizetype StalledChunk = 4096;
// Long enough that a write that waits for the server shows, short enough for a test.
constexpr int StallMs = 3000;
const QString OverflowWarning = QStringLiteral("does not keep up");
const QString CloseWarning = QStringLiteral("dropped at close");

enum class Obstacle { Nothing, StaleSocket, RegularFile, Directory };
enum class ServerEnd { Closes, IsKilled };
enum class Stall { StopsReading, NeverAccepts };
enum class Backlog { NeverFrees, FreesInTime, GivenUp };
enum class Reader { NeverAccepts, NeverReads, ReadsSlowly };
// What a test puts around the pipe's socket, and whose it is.
enum class Made { Directory, Link, ServedSocket, DecoySocket };
enum class Owner { Us, Nobody };

QByteArray seededBytes(qsizetype size)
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

// Offers the payload to the link in chunks, as the route does: never more than the link has
// room for, and the next chunk once the server has taken some. How much the link took on, and
// the longest any write took.
struct Offer
{
    qint64 accepted = 0;
    qint64 longestWriteMs = 0;
    qsizetype offered = 0;

    // Until offeredEnd is offered, or, with untilFull, until the link has no room left.
    void make(PipeSocket &link, const QByteArray &payload, qsizetype offeredEnd, bool untilFull)
    {
        QElapsedTimer idle;
        idle.start();
        while (offered < offeredEnd && !idle.hasExpired(GenerousMs)) {
            const qint64 room = link.writeRoom();
            if (room == 0 && untilFull)
                return;
            if (room == 0) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
                continue;
            }
            const QByteArray chunk = payload.mid(offered, std::min<qint64>(StalledChunk, room));
            QElapsedTimer clock;
            clock.start();
            accepted += link.write(chunk);
            longestWriteMs = std::max(longestWriteMs, clock.elapsed());
            offered += chunk.size();
            idle.restart();
        }
    }
};

bool anyTimerActive(const PipeSocket &link)
{
    const QList<QTimer *> timers = link.findChildren<QTimer *>();
    return std::any_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
}

// Every byte value, in a pattern that also shows a chunk lost, doubled or out of place.
QByteArray everyByteValue(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i + i / 256) % 256);
    return bytes;
}

// Up to count bytes from the server's end of a socket: until they came or the time ran out.
QByteArray readFrom(int fd, qsizetype count)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && !clock.hasExpired(GenerousMs)) {
        char buffer[256];
        const ssize_t size =
            ::read(fd, buffer, std::min<size_t>(sizeof buffer, size_t(count - got.size())));
        if (size > 0)
            got.append(buffer, size);
        else
            QTest::qWait(10);
    }
    return got;
}

bool connectTo(PipeServer &server, PipeSocket &link)
{
    return server.isValid() && server.listen() && link.open() && server.waitForClient();
}

// A failed open must come back at once, say why and leave nothing behind.
void verifyOpenFailsAtOnce(PipeSocket &link, const QString &reason)
{
    QElapsedTimer clock;
    clock.start();
    MessageLog log;
    QSignalSpy failed(&link, &PipeSocket::attemptFailed);
    QVERIFY(!link.open());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(clock.elapsed() < AtOnceMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(link.state(), PipeSocket::Disconnected);
    QVERIFY(!anyTimerActive(link));
    QVERIFY2(link.errorString().contains(reason), qPrintable(link.errorString()));
    // Told by whoever opened the link, once, with what it does next.
    QVERIFY2(log.text().isEmpty(), qPrintable(log.text()));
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

// One file of a layout. Names are relative to the server's directory; a link target that begins
// with '/' is made absolute within it.
struct Placed
{
    Made made;
    QByteArray name;
    QByteArray target;
    Owner owner;
};

Placed directoryAt(const char *name, Owner owner = Owner::Us)
{
    return {Made::Directory, name, {}, owner};
}

Placed linkAt(const char *name, const char *target, Owner owner = Owner::Us)
{
    return {Made::Link, name, target, owner};
}

Placed servedAt(const char *name, Owner owner = Owner::Us)
{
    return {Made::ServedSocket, name, {}, owner};
}

Placed decoyAt(const char *name)
{
    return {Made::DecoySocket, name, {}, Owner::Us};
}

// A layout around a listening server: its socket is moved to where the layout serves it, and
// decoys listen where a wrong reading of the path would lead. All of it goes again at the end,
// by bytes, since the names need not be text.
class PlacedFiles
{
public:
    explicit PlacedFiles(const PipeServer &server)
        : base(QFile::encodeName(server.directory()) + '/')
    {
    }
    ~PlacedFiles()
    {
        for (const int fd : std::as_const(decoys))
            ::close(fd);
        for (auto file = made.crbegin(); file != made.crend(); ++file) {
            if (::unlink(file->constData()) != 0 && errno == EISDIR)
                ::rmdir(file->constData());
        }
    }
    PlacedFiles(const PlacedFiles &) = delete;
    PlacedFiles &operator=(const PlacedFiles &) = delete;

    QByteArray path(const QByteArray &name) const { return base + name; }

    bool place(const Placed &placed, const passwd *nobody)
    {
        const QByteArray file = path(placed.name);
        if (!make(placed, file))
            return false;
        made.append(file);
        return placed.owner == Owner::Us ||
               ::lchown(file.constData(), nobody->pw_uid, nobody->pw_gid) == 0;
    }

    bool decoyReached() const
    {
        return std::any_of(decoys.begin(), decoys.end(), [](int fd) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            return client >= 0 && ::close(client) == 0;
        });
    }

private:
    bool make(const Placed &placed, const QByteArray &file)
    {
        const QByteArray pipe = path(PipeServer::PipeName);
        switch (placed.made) {
        case Made::Directory:
            return ::mkdir(file.constData(), 0755) == 0;
        case Made::Link:
            return ::symlink(placed.target.startsWith('/') ? path(placed.target.mid(1)).constData()
                                                           : placed.target.constData(),
                             file.constData()) == 0;
        case Made::ServedSocket:
            return file == pipe || ::rename(pipe.constData(), file.constData()) == 0;
        case Made::DecoySocket:
            return listenAt(file);
        }
        return false;
    }

    bool listenAt(const QByteArray &file)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (file.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, file.constData(), file.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            decoys.append(fd);
        return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
               ::listen(fd, 1) == 0;
    }

    QByteArray base;
    QList<QByteArray> made;
    QList<int> decoys;
};

bool chownTo(const QByteArray &file, const QByteArray &userName, bool itself)
{
    const passwd *user = ::getpwnam(userName.constData());
    if (user == nullptr)
        return false;
    const auto change = itself ? ::lchown : ::chown;
    return change(file.constData(), user->pw_uid, user->pw_gid) == 0;
}

// The server's socket moved to vm.sock beside it, and com_1 made a link to it of that user's.
bool linkToSocket(const PipeServer &server, const QByteArray &linkOwner)
{
    const QByteArray link = QFile::encodeName(server.path());
    const QByteArray socket = QFile::encodeName(server.directory()) + "/vm.sock";
    return ::rename(link.constData(), socket.constData()) == 0 &&
           ::symlink(socket.constData(), link.constData()) == 0 && chownTo(link, linkOwner, true);
}

// A directory of the given owner, group and mode, between the reader and the socket in it.
bool closeDirectory(const QByteArray &directory, const QByteArray &owner, const QByteArray &group,
                    mode_t mode)
{
    const passwd *user = ::getpwnam(owner.constData());
    const struct group *entry = ::getgrnam(group.constData());
    return user != nullptr && entry != nullptr &&
           ::chown(directory.constData(), user->pw_uid, entry->gr_gid) == 0 &&
           ::chmod(directory.constData(), mode) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(ServerEnd)
Q_DECLARE_METATYPE(Stall)
Q_DECLARE_METATYPE(Backlog)
Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Placed)

class TestPipeSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void keptNames();
    void newLinkIsIdle();
    void openFailsAtOnceWithoutServer_data();
    void openFailsAtOnceWithoutServer();
    void openReachesSocketAtPathTooLongForAddress();
    void openFollowsOnlyTrustedPaths_data();
    void openFollowsOnlyTrustedPaths();
    void openTakesOnlyTrustedOwners_data();
    void openTakesOnlyTrustedOwners();
    void closedDirectoryIsNamed_data();
    void closedDirectoryIsNamed();
    void missingTempDirectoryIsNoServer();
    void openWhileConnectedMakesNoSecondConnection();
    void fullBacklogIsWaitedForWithoutBlocking_data();
    void fullBacklogIsWaitedForWithoutBlocking();
    void readsDeliverWhatWaits_data();
    void readsDeliverWhatWaits();
    void bytesComeWithoutTimers();
    void failedReadEndsOrKeepsLink_data();
    void failedReadEndsOrKeepsLink();
    void writeDeliversEveryByte_data();
    void writeDeliversEveryByte();
    void serverGoneBreaksPipe_data();
    void serverGoneBreaksPipe();
    void writeAfterServerGoneKeepsProcess();
    void stalledServerSlowsWriterLosingNothing_data();
    void stalledServerSlowsWriterLosingNothing();
    void pausedReadingSlowsServer();
    void quietServerIsToldOnce_data();
    void quietServerIsToldOnce();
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

// Scripts and older code reach the link by these names.
void TestPipeSocket::keptNames()
{
    const QMetaObject &meta = PipeSocket::staticMetaObject;
    QCOMPARE(meta.className(), "PipeSocket");
    QVERIFY(meta.indexOfSignal("readyRead(QByteArray)") >= 0);
    QVERIFY(meta.indexOfSignal("PipeSocket_PipeBrokenSign()") >= 0);
    const int slot = meta.indexOfSlot("readpipeslot()");
    QVERIFY(slot >= 0);
    QCOMPARE(meta.method(slot).access(), QMetaMethod::Public);
}

void TestPipeSocket::newLinkIsIdle()
{
    PipeServer server;
    QVERIFY(server.listen());
    PipeSocket link;
    QSignalSpy read(&link, &PipeSocket::readyRead);
    QSignalSpy broken(&link, &PipeSocket::PipeSocket_PipeBrokenSign);

    QCOMPARE(link.state(), PipeSocket::Disconnected);
    link.close();
    QCOMPARE(link.write("bytes"), 0);
    QCOMPARE(link.writeRoom(), 0);

    QCOMPARE(link.state(), PipeSocket::Disconnected);
    QVERIFY(!anyTimerActive(link));
    QCOMPARE(server.clientCount(), 0);
    QCOMPARE(read.count(), 0);
    QCOMPARE(broken.count(), 0);
}

void TestPipeSocket::openFailsAtOnceWithoutServer_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing at the path") << Obstacle::Nothing << "no server";
    QTest::newRow("stale socket, no listener") << Obstacle::StaleSocket << "no server listens";
    QTest::newRow("regular file") << Obstacle::RegularFile << "is not a socket";
    QTest::newRow("directory") << Obstacle::Directory << "is not a socket";
}

void TestPipeSocket::openFailsAtOnceWithoutServer()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, reason);
    PipeServer server;
    QVERIFY(placeAtPipePath(server, obstacle));
    PipeSocket link;
    verifyOpenFailsAtOnce(link, reason);
    if (QTest::currentTestFailed())
        return;

    if (obstacle == Obstacle::Directory)
        QVERIFY(QDir().rmdir(server.path()));
    QVERIFY(server.listen());
    QVERIFY(link.open());
    QCOMPARE(link.state(), PipeSocket::Connected);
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
    QTest::addColumn<QList<Placed>>("layout");
    QTest::addColumn<QByteArray>("tmpdir");
    QTest::addColumn<QString>("refusal");
    const Owner nobody = Owner::Nobody;
    const QString loop = QString::fromLocal8Bit(std::strerror(ELOOP));
    QTest::newRow("our own socket")
        << QList<Placed>{servedAt("com_1")} << QByteArray() << QString();
    QTest::newRow("our own link to our own socket")
        << QList<Placed>{directoryAt("elsewhere"), servedAt("elsewhere/vm.sock"),
                         linkAt("com_1", "/elsewhere/vm.sock")}
        << QByteArray() << QString();
    QTest::newRow("another user's link to root's socket")
        << QList<Placed>{directoryAt("elsewhere"), servedAt("elsewhere/vm.sock"),
                         linkAt("com_1", "/elsewhere/vm.sock", nobody)}
        << QByteArray() << "com_1 belongs to nobody";
    QTest::newRow("a socket file given to another user")
        << QList<Placed>{servedAt("com_1", nobody)} << QByteArray() << "com_1 belongs to nobody";
    QTest::newRow("our own link through another user's link to a directory")
        << QList<Placed>{directoryAt("rootdir"), servedAt("rootdir/x.sock"),
                         linkAt("sub", "/rootdir", nobody), linkAt("com_1", "sub/x.sock")}
        << QByteArray() << "/sub belongs to nobody";
    QTest::newRow("our own link through our own link to a directory")
        << QList<Placed>{directoryAt("rootdir"), servedAt("rootdir/x.sock"),
                         linkAt("sub", "/rootdir"), linkAt("com_1", "sub/x.sock")}
        << QByteArray() << QString();
    QTest::newRow("our own link through another user's directory")
        << QList<Placed>{directoryAt("sub", nobody), servedAt("sub/x.sock"),
                         linkAt("com_1", "sub/x.sock")}
        << QByteArray() << QString();
    QTest::newRow("temporary directory through another user's link")
        << QList<Placed>{directoryAt("rootdir"), servedAt("rootdir/com_1"),
                         linkAt("shared", "/rootdir", nobody)}
        << QByteArray("shared") << "/shared belongs to nobody";
    QTest::newRow("a link that leads back to itself")
        << QList<Placed>{linkAt("loop", "loop")} << QByteArray("loop") << loop;
    // Decoding the name would turn the byte into U+FFFD, and name another directory.
    QTest::newRow("temporary directory named with a byte that is not UTF-8")
        << QList<Placed>{directoryAt("bad\xff"), servedAt("bad\xff/com_1")} << QByteArray("bad\xff")
        << QString();
    QTest::newRow("temporary directory with a byte that is not UTF-8, beside its look-alike")
        << QList<Placed>{directoryAt("bad\xff"), servedAt("bad\xff/com_1"),
                         directoryAt("bad\xef\xbf\xbd"), decoyAt("bad\xef\xbf\xbd/com_1")}
        << QByteArray("bad\xff") << QString();
    // The kernel takes ".." from where the link led, deep/inner, not by striking "lnk" out.
    QTest::newRow("temporary directory with .. after a link")
        << QList<Placed>{directoryAt("deep"), directoryAt("deep/inner"),
                         linkAt("lnk", "deep/inner"), servedAt("deep/com_1"), decoyAt("com_1")}
        << QByteArray("lnk/..") << QString();
}

// The temporary directory is shared: a link there, or on the way there, is followed only when it
// is ours or root's, and the socket it leads to is used only when its file's owner is who serves
// it, and that is us or root. Another user could otherwise send the serial line to any socket
// root serves. Plain directories on the way are not judged, as the kernel judges only links.
// TMPDIR goes to the system as the bytes it is.
void TestPipeSocket::openFollowsOnlyTrustedPaths()
{
    QFETCH(QList<Placed>, layout);
    QFETCH(QByteArray, tmpdir);
    QFETCH(QString, refusal);
    const passwd *nobody = ::getpwnam("nobody");
    const bool givesAway = std::any_of(layout.begin(), layout.end(),
                                       [](const Placed &p) { return p.owner == Owner::Nobody; });
    if (givesAway && (::geteuid() != 0 || nobody == nullptr))
        QSKIP("Giving a file to another user needs root and the user nobody.");
    PipeServer server;
    QVERIFY(server.listen());
    PlacedFiles files(server);
    for (const Placed &placed : std::as_const(layout))
        QVERIFY2(files.place(placed, nobody), placed.name.constData());
    if (!tmpdir.isEmpty())
        qputenv("TMPDIR", files.path(tmpdir));

    PipeSocket link;
    const bool accepted = refusal.isEmpty();
    QCOMPARE(link.open(), accepted);
    QCOMPARE(link.state(), accepted ? PipeSocket::Connected : PipeSocket::Disconnected);
    if (!accepted)
        QVERIFY2(link.errorString().contains(refusal), qPrintable(link.errorString()));
    QVERIFY(!files.decoyReached());
    // A path that is not trusted is refused before anything connects to it.
    QCOMPARE(server.waitForClient(accepted ? PipeServer::DefaultTimeoutMs : 0), accepted);
}

void TestPipeSocket::openTakesOnlyTrustedOwners_data()
{
    QTest::addColumn<QByteArray>("socketOwner");
    QTest::addColumn<QByteArray>("serverUser");
    // Empty: the socket is at the pipe's path itself.
    QTest::addColumn<QByteArray>("linkOwner");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QString>("refusal");
    const QByteArray none;
    // The tests run as root, so root is us too.
    QTest::newRow("ours, none allowed")
        << QByteArray("root") << QByteArray("root") << none << QString() << QString();
    QTest::newRow("ours, another allowed")
        << QByteArray("root") << QByteArray("root") << none << "daemon" << QString();
    QTest::newRow("the allowed user's")
        << QByteArray("daemon") << QByteArray("daemon") << none << "daemon" << QString();
    QTest::newRow("that user's, none allowed")
        << QByteArray("daemon") << QByteArray("daemon") << none << QString()
        << "com_1 belongs to daemon; only root may own it";
    QTest::newRow("another user's, one allowed")
        << QByteArray("nobody") << QByteArray("nobody") << none << "daemon"
        << "com_1 belongs to nobody; only root and daemon may own it";
    QTest::newRow("ours, served by the allowed user")
        << QByteArray("root") << QByteArray("daemon") << none << "daemon"
        << "the server runs as daemon, not as root, who owns";
    QTest::newRow("the allowed user's, served by us")
        << QByteArray("daemon") << QByteArray("root") << none << "daemon"
        << "the server runs as root, not as daemon, who owns";
    QTest::newRow("the allowed user's, served by another")
        << QByteArray("daemon") << QByteArray("nobody") << none << "daemon"
        << "the server runs as nobody; only root and daemon may serve it";
    QTest::newRow("ours, served by another")
        << QByteArray("root") << QByteArray("bin") << none << "daemon"
        << "the server runs as bin; only root and daemon may serve it";
    QTest::newRow("the allowed user's link to the allowed user's socket")
        << QByteArray("daemon") << QByteArray("daemon") << QByteArray("daemon") << "daemon"
        << QString();
    QTest::newRow("the allowed user's link to our socket")
        << QByteArray("root") << QByteArray("root") << QByteArray("daemon") << "daemon"
        << QString();
    QTest::newRow("that user's link, none allowed")
        << QByteArray("root") << QByteArray("root") << QByteArray("daemon") << QString()
        << "com_1 belongs to daemon; only root may own it";
    QTest::newRow("another user's link, one allowed")
        << QByteArray("root") << QByteArray("root") << QByteArray("bin") << "daemon"
        << "com_1 belongs to bin; only root and daemon may own it";
    QTest::newRow("an allowed user who does not exist")
        << QByteArray("root") << QByteArray("root") << none << "tarvik-no-such-user"
        << "the pipe's owner tarvik-no-such-user: no such user";
}

// Besides us and root, the one account the user names may own the socket, the links to it and
// the server; the socket's owner must be who serves it. Everyone else is refused.
void TestPipeSocket::openTakesOnlyTrustedOwners()
{
    QFETCH(QByteArray, socketOwner);
    QFETCH(QByteArray, serverUser);
    QFETCH(QByteArray, linkOwner);
    QFETCH(QString, allowed);
    QFETCH(QString, refusal);
    if (::geteuid() != 0)
        QSKIP("Owning and serving as other users needs root.");
    PipeServer server;
    QVERIFY(serverUser == "root" ? server.listen() : server.listenAsUser(serverUser));
    QVERIFY(chownTo(QFile::encodeName(server.path()), socketOwner, false));
    if (!linkOwner.isEmpty())
        QVERIFY(linkToSocket(server, linkOwner));
    PipeSocket link;
    link.setAllowedOwner(allowed);
    QCOMPARE(link.allowedOwner(), allowed);

    const bool accepted = refusal.isEmpty();
    QCOMPARE(link.open(), accepted);
    QCOMPARE(link.state(), accepted ? PipeSocket::Connected : PipeSocket::Disconnected);
    if (!accepted) {
        QVERIFY2(link.errorString().contains(refusal), qPrintable(link.errorString()));
        QCOMPARE(link.write("serial data"), 0);
        return;
    }
    QVERIFY(server.waitForClient());
    QCOMPARE(link.write("serial data"), 11);
    QCOMPARE(server.receive(11), QByteArray("serial data"));
}

void TestPipeSocket::closedDirectoryIsNamed_data()
{
    QTest::addColumn<QByteArray>("owner");
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("open to all") << QByteArray("root") << QByteArray("root") << 0755 << QString();
    QTest::newRow("root's alone") << QByteArray("root") << QByteArray("root") << 0700
                                  << "(root:root 0700) lets only its owner through";
    QTest::newRow("root's and a group's") << QByteArray("root") << QByteArray("daemon") << 0710
                                          << "(root:daemon 0710) lets only its owner and its group "
                                             "through";
    QTest::newRow("a group's alone") << QByteArray("root") << QByteArray("daemon") << 0070
                                     << "(root:daemon 0070) lets only its group through";
    QTest::newRow("no one's") << QByteArray("root") << QByteArray("root") << 0000
                              << "(root:root 0000) lets no one through";
    // The owner's bits bind the owner, whatever the others' say.
    QTest::newRow("ours, closed to its owner") << QByteArray("nobody") << QByteArray("root") << 0601
                                               << "(nobody:root 0601) does not let us through";
}

// Met as the user nobody: a directory on the way that is closed to us is the cause to name, not
// the owner of a socket we never reached.
void TestPipeSocket::closedDirectoryIsNamed()
{
    QFETCH(QByteArray, owner);
    QFETCH(QByteArray, group);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    if (::geteuid() != 0)
        QSKIP("Meeting files as another user needs root.");
    PipeServer server;
    QVERIFY(server.listen());
    const QByteArray base = QFile::encodeName(server.directory());
    const QByteArray inner = base + "/x";
    const QByteArray socket = inner + "/vm.sock";
    QVERIFY(::mkdir(inner.constData(), 0755) == 0);
    QVERIFY(::rename(QFile::encodeName(server.path()).constData(), socket.constData()) == 0);
    QVERIFY(::chmod(socket.constData(), 0777) == 0 && ::chmod(base.constData(), 0755) == 0);
    QVERIFY(closeDirectory(inner, owner, group, mode_t(mode)));
    const auto reopen = qScopeGuard([&inner] { ::chmod(inner.constData(), 0755); });
    PipeSocket link;
    link.setPipeName(QFile::decodeName(socket));

    bool opened;
    {
        PermissionsEnforced asNobody("nobody");
        QVERIFY(asNobody.isValid());
        opened = link.open();
    }
    QCOMPARE(opened, refusal.isEmpty());
    if (opened) {
        QVERIFY(server.waitForClient());
        return;
    }
    const QString expected = QStringLiteral("no way to %1: the directory %2 %3")
                                 .arg(QFile::decodeName(socket), QFile::decodeName(inner), refusal);
    QCOMPARE(link.errorString(), expected);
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
    verifyOpenFailsAtOnce(link, QStringLiteral("does not exist"));
}

void TestPipeSocket::openWhileConnectedMakesNoSecondConnection()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));

    QVERIFY(link.open());
    QCOMPARE(link.state(), PipeSocket::Connected);
    QCOMPARE(server.clientCount(), 1);
    QCOMPARE(link.write("still the first"), 15);
    QCOMPARE(server.receive(15), QByteArray("still the first"));
}

void TestPipeSocket::fullBacklogIsWaitedForWithoutBlocking_data()
{
    QTest::addColumn<Backlog>("backlog");
    QTest::addColumn<int>("acceptAfterMs");
    QTest::newRow("nobody accepts") << Backlog::NeverFrees << -1;
    QTest::newRow("server accepts in time") << Backlog::FreesInTime << 1000;
    QTest::newRow("given up by close") << Backlog::GivenUp << -1;
}

// A server whose queue of waiting clients is full leaves the link Connecting; open() comes back
// at once and the event loop keeps running while the link asks again, for at most the wait.
void TestPipeSocket::fullBacklogIsWaitedForWithoutBlocking()
{
    QFETCH(Backlog, backlog);
    QFETCH(int, acceptAfterMs);
    PipeServer server;
    QVERIFY(server.listen(0));
    QVERIFY(server.fillBacklog() > 0);
    if (acceptAfterMs >= 0)
        QVERIFY(server.acceptLater(acceptAfterMs));
    PipeSocket link;
    QSignalSpy changes(&link, &PipeSocket::linkChanged);
    QSignalSpy failed(&link, &PipeSocket::attemptFailed);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.open());
    QVERIFY2(clock.elapsed() < AtOnceMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(link.state(), PipeSocket::Connecting);
    QVERIFY(!link.open());
    if (backlog == Backlog::GivenUp) {
        QTest::qWait(300);
        link.close();
        QCOMPARE(link.state(), PipeSocket::Disconnected);
        QVERIFY(link.errorString().isEmpty());
        QTest::qWait(2 * PipeSocket::BusyRetryMs);
        QVERIFY(!anyTimerActive(link));
        QCOMPARE(changes.count(), 2);
        // Given up by the user: no attempt failed.
        QCOMPARE(failed.count(), 0);
        return;
    }
    const PipeSocket::LinkState expected =
        backlog == Backlog::FreesInTime ? PipeSocket::Connected : PipeSocket::Disconnected;
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), expected, 3 * PipeSocket::WaitTimeoutMs);
    const qint64 elapsed = clock.elapsed();
    const QByteArray took = QByteArray::number(elapsed) + " ms";
    QCOMPARE(changes.count(), 2);
    QCOMPARE(failed.count(), backlog == Backlog::FreesInTime ? 0 : 1);
    if (backlog == Backlog::FreesInTime) {
        QVERIFY2(elapsed >= acceptAfterMs / 2, took.constData());
        return;
    }
    QVERIFY2(elapsed >= PipeSocket::WaitTimeoutMs - 100, took.constData());
    QVERIFY2(link.errorString().contains(QStringLiteral("no free instance")),
             qPrintable(link.errorString()));
    // The attempts that gave up leave no connection behind in the server's queue.
    QCOMPARE(server.clientCount(), 0);
}

void TestPipeSocket::readsDeliverWhatWaits_data()
{
    QTest::addColumn<qint64>("waiting");
    QTest::addColumn<QList<qint64>>("chunks");
    QTest::newRow("nothing") << qint64(0) << QList<qint64>{};
    QTest::newRow("one byte") << qint64(1) << QList<qint64>{1};
    QTest::newRow("one chunk") << Chunk << QList<qint64>{Chunk};
    QTest::newRow("one chunk and a byte") << Chunk + 1 << QList<qint64>{Chunk, 1};
    QTest::newRow("three chunks less 100")
        << 3 * Chunk - 100 << QList<qint64>{Chunk, Chunk, Chunk - 100};
}

void TestPipeSocket::readsDeliverWhatWaits()
{
    QFETCH(qint64, waiting);
    QFETCH(QList<qint64>, chunks);
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy read(&link, &PipeSocket::readyRead);
    const QByteArray sent = everyByteValue(waiting);
    QVERIFY(server.send(sent));

    // Read by hand, with no event loop running, so that each read is seen on its own; the last
    // one finds nothing.
    QByteArray delivered;
    chunks.append(0);
    for (qint64 expected : std::as_const(chunks)) {
        const int signalsBefore = read.count();
        readCalls = 0;
        link.readpipeslot();
        QCOMPARE(read.count() - signalsBefore, expected > 0 ? 1 : 0);
        QCOMPARE(readCalls, 1);
        QCOMPARE(lastReadAsked, size_t(Chunk));
        if (expected > 0) {
            const QByteArray chunk = read.last().first().toByteArray();
            QCOMPARE(chunk.size(), expected);
            delivered += chunk;
        }
    }
    QCOMPARE(delivered, sent);
    QCOMPARE(link.state(), PipeSocket::Connected);
}

// While connected and idle no timer runs; bytes are read when they come, and the end of the
// stream is noticed from the same readiness.
void TestPipeSocket::bytesComeWithoutTimers()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QByteArray delivered;
    connect(&link, &PipeSocket::readyRead, &link,
            [&](const QByteArray &chunk) { delivered += chunk; });
    QVERIFY(!anyTimerActive(link));

    QCOMPARE(link.write(QByteArray()), 0);
    const QByteArray sent = everyByteValue(3 * Chunk + 7);
    QVERIFY(server.send(sent));
    QTRY_COMPARE_WITH_TIMEOUT(delivered, sent, GenerousMs);
    QVERIFY(!anyTimerActive(link));

    server.closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), PipeSocket::Disconnected, GenerousMs);
}

void TestPipeSocket::failedReadEndsOrKeepsLink_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("gone");

    QTest::newRow("passing shortage") << ENOMEM << false;
    QTest::newRow("reset") << ECONNRESET << true;
    QTest::newRow("not connected") << ENOTCONN << true;
}

void TestPipeSocket::failedReadEndsOrKeepsLink()
{
    QFETCH(int, error);
    QFETCH(bool, gone);

    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy read(&link, &PipeSocket::readyRead);
    QSignalSpy broken(&link, &PipeSocket::PipeSocket_PipeBrokenSign);
    QVERIFY(server.send("first"));
    link.readpipeslot();
    QCOMPARE(read.count(), 1);

    failNextReadWith = error;
    link.readpipeslot();
    QCOMPARE(read.count(), 1);
    QCOMPARE(broken.count(), gone ? 1 : 0);
    QCOMPARE(link.state(), gone ? PipeSocket::Disconnected : PipeSocket::Connected);
    if (gone) {
        QVERIFY(!link.errorString().isEmpty());
        return;
    }

    QVERIFY(server.send("second"));
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 2, GenerousMs);
    QCOMPARE(read.last().first().toByteArray(), QByteArray("second"));
}

void TestPipeSocket::writeDeliversEveryByte_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("one chunk") << int(Chunk);
    QTest::newRow("as much as the link holds") << int(PipeSocket::WriteCapacity);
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
    QCOMPARE(link.state(), PipeSocket::Connected);
    QTRY_COMPARE_WITH_TIMEOUT(link.bytesToWrite(), 0, GenerousMs);
}

void TestPipeSocket::serverGoneBreaksPipe_data()
{
    QTest::addColumn<ServerEnd>("end");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<bool>("oursUnread");
    QTest::newRow("closes, nothing waiting") << ServerEnd::Closes << 0 << false;
    QTest::newRow("killed, nothing waiting") << ServerEnd::IsKilled << 0 << false;
    QTest::newRow("closes, 40000 bytes waiting") << ServerEnd::Closes << 40000 << false;
    QTest::newRow("killed, 40000 bytes waiting") << ServerEnd::IsKilled << 40000 << false;
    // Unread bytes at the server's end make its going a reset rather than an end of stream.
    QTest::newRow("closes, ours unread") << ServerEnd::Closes << 0 << true;
    QTest::newRow("closes, ours unread, 40000 waiting") << ServerEnd::Closes << 40000 << true;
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

    // Read by hand, the server already gone: the reads that drain what waits come first, and
    // the very next one finds the pipe broken.
    const int drainingReads = int((waiting + Chunk - 1) / Chunk);
    for (int i = 0; i < drainingReads; ++i)
        link.readpipeslot();
    QCOMPARE(delivered, sent);
    QCOMPARE(brokenSeen, 0);
    link.readpipeslot();
    QCOMPARE(brokenSeen, 1);
    QCOMPARE(stateInside, int(PipeSocket::Disconnected));
    QVERIFY(!readAfterBroken);
    QTest::qWait(100);
    QCOMPARE(brokenSeen, 1);
    QVERIFY(!anyTimerActive(link));

    QVERIFY(server.listen());
    QVERIFY(link.open());
    QCOMPARE(link.state(), PipeSocket::Connected);
    QVERIFY(server.waitForClient());
}

// A write to a pipe whose server has gone takes nothing, raises no SIGPIPE, and the link learns
// of the break from the event loop, not inside the caller's write.
void TestPipeSocket::writeAfterServerGoneKeepsProcess()
{
    PipeServer server;
    PipeSocket link;
    QVERIFY(connectTo(server, link));
    QSignalSpy broken(&link, &PipeSocket::PipeSocket_PipeBrokenSign);
    // Not reading, so that only the write can find the pipe broken.
    link.setReadingPaused(true);
    server.closeClient();
    QTest::qWait(50);
    QCOMPARE(broken.count(), 0);

    const QByteArray data(5000, 'w');
    QCOMPARE(link.write(data), 0);
    QCOMPARE(broken.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(broken.count(), 1, GenerousMs);
    QCOMPARE(link.state(), PipeSocket::Disconnected);
}

void TestPipeSocket::stalledServerSlowsWriterLosingNothing_data()
{
    QTest::addColumn<Stall>("stall");
    QTest::newRow("server stops reading") << Stall::StopsReading;
    QTest::newRow("server never accepts") << Stall::NeverAccepts;
}

// Whatever a server does, a write comes back at once. A writer that offers only what the link
// has room for is held up, not cut: once the server reads again everything arrives, in order,
// and nothing was dropped.
void TestPipeSocket::stalledServerSlowsWriterLosingNothing()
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
    const QByteArray payload = seededBytes(StalledPayloadSize);
    MessageLog log;
    Offer offer;
    offer.make(link, payload, payload.size(), true);
    qInfo("the longest write took %lld ms; the link took on %lld bytes before it was full",
          offer.longestWriteMs, offer.accepted);
    QVERIFY(offer.longestWriteMs < AtOnceMs);
    QCOMPARE(offer.accepted, qint64(offer.offered));
    QCOMPARE(link.writeRoom(), 0);
    QVERIFY(link.bytesToWrite() <= PipeSocket::WriteCapacity);
    QCOMPARE(link.state(), PipeSocket::Connected);

    if (server)
        server->pauseReading(0);
    else
        server = std::make_unique<StreamPump>(listener.takeClient(PipeServer::DefaultTimeoutMs));
    offer.make(link, payload, payload.size(), false);
    QCOMPARE(offer.accepted, payload.size());
    QTRY_COMPARE_WITH_TIMEOUT(server->receivedCount(), payload.size(), GenerousMs);
    QVERIFY(server->received() == payload);
    QVERIFY2(log.matching(OverflowWarning).isEmpty(), qPrintable(log.text()));
}

// While the receiver is full the link reads nothing, so the server's own send stalls; once it
// reads again everything comes, in order.
void TestPipeSocket::pausedReadingSlowsServer()
{
    SocketListener listener;
    QVERIFY(listener.isListening());
    PipeSocket link;
    QVERIFY(link.open());
    StreamPump server(listener.takeClient(PipeServer::DefaultTimeoutMs));
    QByteArray delivered;
    connect(&link, &PipeSocket::readyRead, &link,
            [&](const QByteArray &chunk) { delivered += chunk; });
    link.setReadingPaused(true);
    const QByteArray payload = seededBytes(StalledPayloadSize);
    server.send(payload);

    QTest::qWait(StallMs / 3);
    const qint64 sentWhilePaused = server.sentCount();
    QTest::qWait(StallMs / 3);
    qInfo("the server got %lld of %lld bytes away while nothing was read", sentWhilePaused,
          qint64(payload.size()));
    QVERIFY(delivered.isEmpty());
    QCOMPARE(server.sentCount(), sentWhilePaused);
    QVERIFY(sentWhilePaused < payload.size());

    link.setReadingPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), payload.size(), GenerousMs);
    QVERIFY(delivered == payload);
}

void TestPipeSocket::quietServerIsToldOnce_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::newRow("server never accepts") << Reader::NeverAccepts;
    QTest::newRow("server accepts and never reads") << Reader::NeverReads;
    QTest::newRow("server reads a byte now and then") << Reader::ReadsSlowly;
}

// Bytes written one at a time, as typed. A server that reads none of them for QuietMs is quiet,
// said once however long it stays so, and once more when it reads again; one that reads, however
// slowly, is not. Once all is read nothing is looked at any more.
void TestPipeSocket::quietServerIsToldOnce()
{
    QFETCH(Reader, reader);
    constexpr int Typed = 100;
    SocketListener listener;
    QVERIFY(listener.isListening());
    PipeSocket link;
    QVERIFY(link.open());
    int server = -1;
    const auto closeServer = qScopeGuard([&server] {
        if (server >= 0)
            ::close(server);
    });
    if (reader != Reader::NeverAccepts)
        QVERIFY((server = listener.takeClient(PipeServer::DefaultTimeoutMs)) >= 0);
    QSignalSpy quiet(&link, &PipeSocket::peerQuiet);
    const QByteArray typed = everyByteValue(Typed);
    for (char byte : typed)
        QCOMPARE(link.write(QByteArray(1, byte)), 1);

    QByteArray received;
    QTimer slowReader;
    connect(&slowReader, &QTimer::timeout, &link, [&] { received += readFrom(server, 1); });
    if (reader == Reader::ReadsSlowly) {
        slowReader.start(PipeSocket::QuietMs / 30);
        QTest::qWait(PipeSocket::QuietMs + 2 * PipeSocket::QuietCheckMs);
        slowReader.stop();
        QVERIFY(received.size() < Typed);
        QCOMPARE(quiet.count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(quiet.count(), 1, GenerousMs);
        QCOMPARE(quiet.first().first().toBool(), true);
        QTest::qWait(2 * PipeSocket::QuietCheckMs);
        QCOMPARE(quiet.count(), 1);
        if (server < 0)
            QVERIFY((server = listener.takeClient(PipeServer::DefaultTimeoutMs)) >= 0);
    }
    received += readFrom(server, Typed - received.size());
    QCOMPARE(received, typed);
    if (reader != Reader::ReadsSlowly) {
        QTRY_COMPARE_WITH_TIMEOUT(quiet.count(), 2, GenerousMs);
        QCOMPARE(quiet.last().first().toBool(), false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!anyTimerActive(link), GenerousMs);
    QCOMPARE(quiet.count(), reader == Reader::ReadsSlowly ? 0 : 2);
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
    const QByteArray payload = seededBytes(StalledPayloadSize);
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
    QCOMPARE(link.state(), PipeSocket::Disconnected);
    QCOMPARE(link.write("serial data"), 0);
    QVERIFY2(link.errorString().contains(QStringLiteral("untrusted")) &&
                 link.errorString().contains(QStringLiteral("nobody")),
             qPrintable(link.errorString()));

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
    QSignalSpy read(&link, &PipeSocket::readyRead);
    QSignalSpy broken(&link, &PipeSocket::PipeSocket_PipeBrokenSign);

    link.close();
    QCOMPARE(link.state(), PipeSocket::Disconnected);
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
    QCOMPARE(link.state(), PipeSocket::Disconnected);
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
