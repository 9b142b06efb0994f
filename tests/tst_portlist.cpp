/*
 * Tests the listing of serial ports at three depths: the port records of PortList, the text lines
 * of PortListing, and the real program run with --list. For most cases init() builds a made-up
 * sysfs and device directory and points PortList and SerialPort at it, add() and addKinds() fill
 * it, and cleanup() puts the machine's own directories back. The expected lines come from the
 * table ListedKinds, so the in-process and whole-program tests check one format. Holder starts
 * another program that occupies a terminal, OpenWatch tells whether a watched file was opened, and
 * listInNamespace() runs the program with chosen files bound over /sys, /dev and the lock
 * directories. Two tests look at the machine's own ports instead, and can check only what holds on
 * any machine.
 */
#include "fakeports.h"
#include "portlist.h"
#include "portlisting.h"
#include "pseudoterminal.h"
#include "serialplatform.h"
#include "serialport.h"
#include "uucplock.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <iterator>
#include <memory>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// COM3 reaches ttyS2, so these names stand for ttyS0 to ttyS7, and ttyS8 is the first 8250 port
// they leave out.
const QStringList ComNames = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};

// The ids are hexadecimal without a prefix: "0403" is expected back as 0x0403. The last string is
// expected as the port's description.
const FakePorts::UsbDevice Ftdi = {"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"};
const FakePorts::UsbDevice Arduino = {"2341", "0043", "75735303", "Arduino (www.arduino.cc)", ""};

// The other ports a machine has around the one a case is about.
bool addNeighbours(FakePorts &ports)
{
    // Only ttyS0 belongs in a list; tty0 and ptmx are there to be left out. The "virtual" kind
    // uses those two names as well, so the tests that call addKinds() do not call this.
    return ports.addVirtualTty("tty0") && ports.addVirtualTty("ptmx") &&
           ports.addUartPort("ttyS0", "serial8250", "4");
}

// Limits both one run of the program and the wait for a holder to take its device.
constexpr int WaitMs = 15000;
// Ten minutes, forty times WaitMs, so that a holder is ended by ~Holder() and not by running out
// in the middle of a check. It is text because it goes on a command line.
const char SleepSeconds[] = "600";
// Stands for the devices' directory in a port's line.
const QString Dev = QStringLiteral("<dev>");
// Relative to the devices' directory, as add() takes a link. It must stay above ListedKinds, whose
// initializer reads it: globals of one source file are set up in the order they are written.
const QString FtdiById =
    QStringLiteral("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

// Each kind of port that a list may hold, as made by TestPortList::add(): the ports, and their
// lines in the list with the devices at <dev> (none for what is not a serial port).
struct ListedKind
{
    // The key for listedKind() and for the chain of comparisons in add(); a new kind needs an
    // entry in both.
    QString kind;
    // Only the first name gets the link.
    QStringList names;
    QString link;
    // Six fields parted by tabs: the name to open the port by, its device, description, vendor and
    // product ids, serial number and holder. The first is the by-id link where there is one, else
    // the device again. There is one line a kind, so a kind that is listed can have only one name.
    QString line;
};
const ListedKind ListedKinds[] = {
    {"ftdi",
     {"ttyUSB0"},
     FtdiById,
     "<dev>/" + FtdiById + "\t<dev>/ttyUSB0\tFT232R USB UART\t0403:6001\tA50285BI\t-"},
    {"acm", {"ttyACM0"}, {}, "<dev>/ttyACM0\t<dev>/ttyACM0\tcdc_acm\t2341:0043\t75735303\t-"},
    {"uart", {"ttyS1"}, {}, "<dev>/ttyS1\t<dev>/ttyS1\tserial8250\t-\t-\t-"},
    {"serial base", {"ttyS2"}, {}, "<dev>/ttyS2\t<dev>/ttyS2\tserial8250\t-\t-\t-"},
    {"no uart", {"ttyS3"}, {}, {}},
    {"virtual", {"tty0", "ptmx"}, {}, {}}};

const ListedKind &listedKind(const QString &kind)
{
    // The kind must be in the table, since the search result is dereferenced as it is. The
    // reference points into the table and stays good for the whole run.
    return *std::find_if(std::begin(ListedKinds), std::end(ListedKinds),
                         [&kind](const ListedKind &listed) { return listed.kind == kind; });
}

// Who opens the watched files, whatever name or mount they are reached by: a list that opened a
// device to ask what it is would be seen.
class OpenWatch
{
public:
    // Non-blocking, so that sawOpen() returns at once when nothing happened; close-on-exec, so
    // that the programs started later do not inherit the descriptor. The kernel ties a watch to
    // the file itself and not to its path, which is why an open through a bind mount in another
    // namespace still shows.
    explicit OpenWatch(const QStringList &paths)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // One path that cannot be watched makes the whole watch invalid, and the remaining ones
        // are then not tried. An empty list is valid and sees nothing.
        valid = fd >= 0;
        for (const QString &path : paths)
            valid =
                valid && ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isValid() const { return valid; }
    bool sawOpen() const
    {
        // An event takes 16 bytes and at most 256 for a name, so at least one fits; a buffer too
        // small for the next event would make read() fail, which would look like no open at all.
        // With nothing queued read() gives -1. Reading takes the events off the queue, so a second
        // call does not report them again.
        alignas(inotify_event) char buffer[4096];
        return ::read(fd, buffer, sizeof buffer) > 0;
    }

private:
    int fd;
    bool valid = false;
};

// The real program's --list, in a mount namespace of its own where each (file, place) pair is
// bound first: a made-up tree at /sys and /dev, or masks over the machine's own ports.
struct Listing
{
    // False when WaitMs ran out or unshare did not start; the other fields then say little.
    bool finished = false;
    int status = -1;
    QStringList output;
    QString errors;
};

Listing listInNamespace(const QList<QPair<QString, QString>> &binds)
{
    // With one pair (/tmp/a, /sys) the shell gets "/tmp/a /sys -- program --list": the loop binds
    // the pair and shifts it away, the single shift drops the "--", and exec runs the rest. The
    // last "sh" only fills $0. Private propagation keeps the mounts off the machine, and -e ends
    // the script at a failed mount, so that the program never lists the wrong tree.
    QStringList arguments = {
        "--mount",
        "--propagation",
        "private",
        "sh",
        "-ec",
        "while [ \"$1\" != -- ]; do mount --rbind \"$1\" \"$2\"; shift 2; done; "
        "shift; exec \"$@\"",
        "sh"};
    // The pairs are bound in the order given, and a later one may hide the source of an earlier
    // one.
    for (const auto &[file, place] : binds)
        arguments << file << place;
    arguments << "--" << QStringLiteral(TARVIK_BINARY) << "--list";
    QProcess program;
    program.start(QStringLiteral("unshare"), arguments);
    Listing listing;
    listing.finished = program.waitForFinished(WaitMs);
    if (!listing.finished)
        program.kill();
    // After a kill() this waits for the process to end, so that its output is complete when read;
    // after a normal end it returns at once.
    program.waitForFinished();
    listing.status = program.exitCode();
    // Dropping empty parts removes the one after the last newline, and makes no output an empty
    // list, which compares equal to no expected lines.
    listing.output = QString::fromUtf8(program.readAllStandardOutput())
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    listing.errors = QString::fromUtf8(program.readAllStandardError());
    return listing;
}

// Where programs put their lock files, each once: /var/lock is a link to /run/lock on most systems.
QStringList lockDirectories()
{
    QStringList directories;
    for (const char *place : {"/var/lock", "/run/lock"}) {
        // Resolves links, and is empty for a place that does not exist. With /var/lock linked to
        // /run/lock both give /run/lock, and the second is dropped.
        const QString directory = QFileInfo(place).canonicalFilePath();
        if (!directory.isEmpty() && !directories.contains(directory))
            directories << directory;
    }
    return directories;
}

bool canBindInNamespace()
{
    // Runs a harmless command in a namespace as a trial. Root alone is not enough, as a container
    // may forbid the mount; a missing unshare gives a negative result and so counts as no.
    return ::geteuid() == 0 &&
           QProcess::execute(QStringLiteral("unshare"),
                             {"--mount", "--propagation", "private", "true"}) == 0;
}

// Another program's hold on a pseudo-terminal, in one of the ways the system tells: picocom's
// flock(), a lock file naming a live process, or a descriptor open on it.
class Holder
{
public:
    // Each way decides which process is named. picocom needs a terminal of its own, which script
    // gives it. flock --close keeps the locked descriptor from its child, so flock is the holder
    // and not sleep. In the descriptor case exec turns the shell into sleep with the device still
    // open. Any other value starts a plain sleep that never touches the device.
    Holder(const QString &how, const QString &device)
        : lock(device)
    {
        if (how == "picocom")
            process.start("script", {"--quiet", "--flush", "--command",
                                     "exec picocom --quiet " + device, "/dev/null"});
        else if (how == "flock")
            process.start("flock", {"--exclusive", "--close", device, "sleep", SleepSeconds});
        else if (how == "descriptor")
            process.start("sh",
                          {"-c", QStringLiteral("exec sleep %1 <>%2").arg(SleepSeconds, device)});
        else
            process.start("sleep", {SleepSeconds});
        // The process must have started before it has an id. The id is padded to ten characters as
        // UUCP lock files have it: 1234 becomes six spaces, "1234" and a newline.
        if (how == "lock file" && process.waitForStarted())
            lock.create(QByteArray::number(process.processId()).rightJustified(10) + '\n',
                        QDateTime::currentDateTime());
    }
    ~Holder()
    {
        // Ends the process before the members are destroyed. For picocom this kills script, and
        // picocom loses its terminal with it.
        process.kill();
        process.waitForFinished();
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    // The process named as the device's holder, once it holds it.
    QString awaitHold(const QString &device)
    {
        // The process opens the device some time after it starts, so this asks every 50 ms. The
        // result reads like "process 1234 (picocom)"; it is empty when WaitMs ran out, which the
        // caller must check.
        QElapsedTimer waited;
        waited.start();
        QString holder;
        while (holder.isEmpty() && !waited.hasExpired(WaitMs)) {
            QTest::qWait(50);
            holder = SerialPlatform::holderOf(device);
        }
        return holder;
    }

private:
    UucpLock lock;
    QProcess process;
};

// Keeps the order of the ports, so an index into the result is also an index into the list given.
QStringList devicesOf(const QList<PortList::Port> &ports)
{
    QStringList devices;
    for (const PortList::Port &port : ports)
        devices << QFileInfo(port.device).fileName();
    return devices;
}

} // namespace

class TestPortList : public QObject
{
    Q_OBJECT

private:
    // Made afresh by init() for each test row, so no port carries over from one row to the next.
    std::unique_ptr<FakePorts> fake;

    bool add(const QString &kind, const QString &name, const QString &link);
    // Adds the ports of each kind; their lines as listed, sorted by device, with devices at dev.
    bool addKinds(const QStringList &kinds, const QString &dev, QStringList *lines);

private slots:
    void init();
    void cleanup();

    void findsPort_data();
    void findsPort();
    void listsInNameOrder();
    void readsMachineOwnSysfs();
    void listsEachPortOnALine_data();
    void listsEachPortOnALine();
    void namesTheHolder_data();
    void namesTheHolder();
    void programListsWithoutOpening_data();
    void programListsWithoutOpening();
    void programListsMachineOwnPorts();
};

void TestPortList::init()
{
    // The tree must exist before its paths are handed out. Both classes get the same device
    // directory, so an alias such as COM2 and the device behind it are found in one place.
    fake = std::make_unique<FakePorts>();
    QVERIFY(fake->isValid());
    PortList::setSystemDirectories(fake->sysfs(), fake->devices());
    SerialPort::setDeviceDirectory(fake->devices());
}

void TestPortList::cleanup()
{
    // Null strings bring back the machine's own directories. This comes before the tree is
    // removed, so that neither class is left pointing at a directory that is gone.
    PortList::setSystemDirectories(QString(), QString());
    SerialPort::setDeviceDirectory(QString());
    fake.reset();
}

bool TestPortList::add(const QString &kind, const QString &name, const QString &link)
{
    // Stays false for an unknown kind, so a misspelt one fails the test. The kinds "uart" and "no
    // uart" differ only in the last argument, 4 against 0.
    bool added = false;
    if (kind == "ftdi")
        added = fake->addUsbPort(name, "ftdi_sio", Ftdi);
    else if (kind == "acm")
        added = fake->addUsbPort(name, "cdc_acm", Arduino);
    else if (kind == "uart")
        added = fake->addUartPort(name, "serial8250", "4");
    else if (kind == "no uart")
        added = fake->addUartPort(name, "serial8250", "0");
    else if (kind == "serial base")
        added = fake->addSerialBasePort(name, "serial8250", "4");
    else if (kind == "virtual")
        added = fake->addVirtualTty(name);
    // The link is made after the port it leads to; an empty one means none is wanted.
    return added && (link.isEmpty() || fake->addLink(link, name));
}

bool TestPortList::addKinds(const QStringList &kinds, const QString &dev, QStringList *lines)
{
    for (const QString &kind : kinds) {
        const ListedKind &listed = listedKind(kind);
        for (const QString &name : listed.names) {
            // Stops at the first failure, with the ports made so far left in the tree.
            if (!add(kind, name, name == listed.names.first() ? listed.link : QString()))
                return false;
        }
        // Works on a copy, as the table is shared by the tests. Both places are filled in: with
        // dev as /dev, the "uart" line begins "/dev/ttyS1", tab, "/dev/ttyS1".
        if (lines != nullptr && !listed.line.isEmpty())
            *lines << QString(listed.line).replace(Dev, dev);
    }
    if (lines != nullptr) {
        // Sorts by the second field, the device; by the first, the by-id path would come before
        // the ttys. This compares plain text, which fits the list's order only while the numbers
        // have one digit: ttyS10 would come before ttyS9 here, but after it in the list.
        std::sort(lines->begin(), lines->end(), [](const QString &a, const QString &b) {
            return a.section('\t', 1, 1) < b.section('\t', 1, 1);
        });
    }
    return true;
}

void TestPortList::findsPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    // Relative to the devices' directory.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("isPort");
    // Whether the port is still listed once those that COM1 to COM8 reach are taken out; false too
    // for what is no port.
    QTest::addColumn<bool>("beyondComNames");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("byId");

    const QString ftdiById = "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("USB adapter with a by-id link")
        << "ftdi"
        << "ttyUSB0" << ftdiById << true << true << "FT232R USB UART" << 0x0403 << 0x6001
        << "A50285BI" << ftdiById;
    // No product string: the driver names it.
    QTest::newRow("ACM device") << "acm"
                                << "ttyACM0"
                                << "" << true << true << "cdc_acm" << 0x2341 << 0x0043 << "75735303"
                                << "";
    QTest::newRow("8250 port without a UART") << "no uart"
                                              << "ttyS5"
                                              << "" << false << false << "" << 0 << 0 << ""
                                              << "";
    QTest::newRow("8250 port with a UART beyond COM8")
        << "uart"
        << "ttyS8"
        << "" << true << true << "serial8250" << 0 << 0 << ""
        << "";
    QTest::newRow("8250 port that COM3 reaches")
        << "uart"
        << "ttyS2"
        << "" << true << false << "serial8250" << 0 << 0 << ""
        << "";
    QTest::newRow("tty without a device") << "virtual"
                                          << "tty1"
                                          << "" << false << false << "" << 0 << 0 << ""
                                          << "";
    QTest::newRow("8250 port below the serial core's bus, as Linux 6.5 lays it out")
        << "serial base"
        << "ttyS9"
        << "" << true << true << "serial8250" << 0 << 0 << ""
        << "";
    // The link is called COM2 and lies outside serial/by-id, so it takes the port out of the
    // second list but does not become its by-id path.
    QTest::newRow("adapter behind the COM2 alias")
        << "ftdi"
        << "ttyUSB1"
        << "COM2" << true << false << "FT232R USB UART" << 0x0403 << 0x6001 << "A50285BI"
        << "";
}

void TestPortList::findsPort()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, link);
    QFETCH(bool, isPort);
    QFETCH(bool, beyondComNames);
    QFETCH(QString, description);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, serialNumber);
    QFETCH(QString, byId);

    QVERIFY(addNeighbours(*fake));
    QVERIFY(add(kind, name, link));

    const QList<PortList::Port> all = PortList::available();
    QCOMPARE(devicesOf(all).contains(name), isPort);
    QCOMPARE(devicesOf(PortList::notReachedBy(ComNames)).contains(name), beyondComNames);
    // For what is not listed, the remaining columns are only fillers.
    if (!isPort)
        return;
    // The index is valid: contains() was true above, or QCOMPARE would have returned. The
    // reference needs the list to stay alive in its variable.
    const PortList::Port &port = all.at(devicesOf(all).indexOf(name));
    const QString device = QDir(fake->devices()).filePath(name);
    const QString expectedById = byId.isEmpty() ? QString() : fake->devices() + '/' + byId;
    QCOMPARE(port.device, device);
    QCOMPARE(port.description, description);
    // QCOMPARE wants the same type on both sides, and the column is an int.
    QCOMPARE(int(port.vendorId), vendorId);
    QCOMPARE(int(port.productId), productId);
    QCOMPARE(port.serialNumber, serialNumber);
    QCOMPARE(port.byIdPath, expectedById);
    QCOMPARE(port.name(), byId.isEmpty() ? device : expectedById);
}

void TestPortList::listsInNameOrder()
{
    // Added out of order, so that the order checked below is the list's own doing.
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyUSB0"})
        QVERIFY(fake->addUsbPort(name, "ftdi_sio", Ftdi));
    QVERIFY(fake->addUsbPort("ttyACM0", "cdc_acm", Arduino));
    QVERIFY(fake->addUartPort("ttyS9", "serial8250", "4"));
    QVERIFY(fake->addUartPort("ttyS10", "serial8250", "4"));
    QVERIFY(addNeighbours(*fake));

    // Numbers count as numbers: ttyS9 comes before ttyS10, and ttyUSB2 before ttyUSB10.
    const QStringList expected = {"ttyACM0", "ttyS0",   "ttyS9",   "ttyS10",
                                  "ttyUSB0", "ttyUSB2", "ttyUSB10"};
    QCOMPARE(devicesOf(PortList::available()), expected);
    // Leaves out index 1, ttyS0, which COM1 reaches; the other six stay in the same order.
    QCOMPARE(devicesOf(PortList::notReachedBy(ComNames)), expected.mid(0, 1) + expected.mid(2));
}

// The machine's own sysfs, as the window reads it: whatever it holds, every port listed is a
// device file with a device behind its tty.
void TestPortList::readsMachineOwnSysfs()
{
    // Undoes what init() set, for this test only.
    PortList::setSystemDirectories(QString(), QString());
    SerialPort::setDeviceDirectory(QString());
    const QList<PortList::Port> ports = PortList::available();
    for (const PortList::Port &port : ports) {
        QVERIFY2(port.device.startsWith("/dev/"), qPrintable(port.device));
        const QString tty = "/sys/class/tty/" + QFileInfo(port.device).fileName();
        QVERIFY2(QFileInfo::exists(tty + "/device"), qPrintable(tty));
    }
    // With no ports the loop checks nothing and the test passes, so the count is printed to show
    // it.
    qInfo("%lld serial ports on this machine", qint64(ports.size()));
}

void TestPortList::listsEachPortOnALine_data()
{
    QTest::addColumn<QStringList>("kinds");

    // The last two kinds expect an empty list when alone; the row with all of them also checks the
    // order and that these two add no line.
    const QStringList all = {"ftdi", "acm", "uart", "serial base", "no uart", "virtual"};
    for (const QString &kind : all)
        QTest::newRow(qPrintable(kind)) << QStringList{kind};
    QTest::newRow("every kind") << all;
}

// Tab between the fields, so that `cut -f1` gives what --port takes; "-" for what is not known.
void TestPortList::listsEachPortOnALine()
{
    QFETCH(QStringList, kinds);
    QStringList expected;
    QVERIFY(addKinds(kinds, fake->devices(), &expected));
    QCOMPARE(PortListing::lines(), expected);
}

void TestPortList::namesTheHolder_data()
{
    QTest::addColumn<QString>("how");
    // The process name expected in brackets, which follows from how Holder starts each one.
    QTest::addColumn<QString>("name");

    QTest::newRow("picocom's flock()") << "picocom"
                                       << "picocom";
    QTest::newRow("flock(1)") << "flock"
                              << "flock";
    QTest::newRow("a lock file of a live process") << "lock file"
                                                   << "sleep";
    QTest::newRow("an open descriptor") << "descriptor"
                                        << "sleep";
}

// The adapter's device is a pseudo-terminal that another program holds; the list names it.
void TestPortList::namesTheHolder()
{
    QFETCH(QString, how);
    QFETCH(QString, name);
    if (how == "picocom" && QStandardPaths::findExecutable("picocom").isEmpty())
        QSKIP("picocom is not installed");
    if (how == "lock file" && !UucpLock::canWrite())
        QSKIP("the lock directory is not writable");
    PseudoTerminal pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QVERIFY(addKinds({"ftdi"}, fake->devices(), nullptr));
    // Puts the terminal in the adapter's place, so that a hold on the terminal is a hold on
    // ttyUSB0.
    QVERIFY(fake->standIn("ttyUSB0", pty.slavePath()));
    // Field 5, counted from 0, is the holder. It must be "-" first, so that what is found later is
    // known to come from the Holder.
    QCOMPARE(PortListing::lines().first().section('\t', 5), QStringLiteral("-"));

    // Declared after the terminal, so it is destroyed, and its process ended, while the terminal
    // still exists.
    Holder holder(how, pty.slavePath());
    const QString held = holder.awaitHold(pty.slavePath());
    QVERIFY(!held.isEmpty());
    const QString listed = PortListing::lines().first().section('\t', 5);
    qInfo("%s", qPrintable(listed));
    QVERIFY2(QRegularExpression("^in use by process [0-9]+ \\(" + name + "\\)$")
                 .match(listed)
                 .hasMatch(),
             qPrintable(listed));
    QCOMPARE(listed, "in use by " + held);
}

void TestPortList::programListsWithoutOpening_data()
{
    QTest::addColumn<QStringList>("kinds");
    // Whether picocom holds the adapter's device, a pseudo-terminal bound over it.
    QTest::addColumn<bool>("held");
    // Whether a FIFO stands at the name of the adapter's lock file, which anyone may put there:
    // read, it would keep the list waiting for ever.
    QTest::addColumn<bool>("fifoAtLock");

    QTest::newRow("every kind") << QStringList{"ftdi",        "acm",     "uart",
                                               "serial base", "no uart", "virtual"}
                                << false << false;
    // Expects no output, status 0 and a message on standard error.
    QTest::newRow("no serial port") << QStringList{"no uart", "virtual"} << false << false;
    QTest::newRow("an adapter that picocom holds") << QStringList{"ftdi", "uart"} << true << false;
    QTest::newRow("a FIFO at the adapter's lock file")
        << QStringList{"ftdi", "uart"} << false << true;
}

// The program as a user runs it, in a mount namespace where the made-up tree is /sys and /dev:
// the list on standard output, status 0, and not one device opened to make it.
void TestPortList::programListsWithoutOpening()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, held);
    QFETCH(bool, fifoAtLock);
    if (!canBindInNamespace())
        QSKIP("needs root and a mount namespace of its own (unshare --mount)");
    if (held && QStandardPaths::findExecutable("picocom").isEmpty())
        QSKIP("picocom is not installed");
    QStringList expected;
    // The lines name /dev and not the temporary path, because that is where the program finds the
    // tree.
    QVERIFY(addKinds(kinds, QStringLiteral("/dev"), &expected));
    QList<QPair<QString, QString>> binds;
    PseudoTerminal pty;
    std::unique_ptr<Holder> holder;
    if (held) {
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        holder = std::make_unique<Holder>("picocom", pty.slavePath());
        const QString name = holder->awaitHold(pty.slavePath());
        QVERIFY(name.endsWith("(picocom)"));
        // Must be bound before the tree goes over /dev, which hides the terminal's own path under
        // /dev/pts. The recursive bind of the tree then takes this mount along.
        binds << qMakePair(pty.slavePath(), fake->devices() + "/ttyUSB0");
        for (QString &line : expected) {
            // Keeps fields 0 to 4 and replaces the last, "-", with the holder.
            if (line.section('\t', 1, 1) == "/dev/ttyUSB0")
                line = line.section('\t', 0, 4) + "\tin use by " + name;
        }
    }
    // The System filter gives device nodes, FIFOs and sockets, and leaves out the directory of
    // by-id links.
    QStringList devices;
    for (const QString &name : QDir(fake->devices()).entryList(QDir::System))
        devices << fake->devices() + '/' + name;
    // Set up after the tree is filled and before the program runs, so that opens made while
    // preparing do not count.
    const OpenWatch watch(devices);
    QVERIFY(watch.isValid());
    binds << qMakePair(fake->sysfs(), QStringLiteral("/sys"))
          << qMakePair(fake->devices(), QStringLiteral("/dev"));
    // The lock directories of the namespace are the test's own.
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    // An empty directory hides the machine's real lock files, which could otherwise name a holder
    // for a port of the same name.
    for (const QString &directory : lockDirectories())
        binds << qMakePair(locks.path(), directory);
    if (fifoAtLock)
        QVERIFY(::mkfifo(QFile::encodeName(locks.filePath("LCK..ttyUSB0")).constData(), 0644) == 0);

    const Listing listing = listInNamespace(binds);
    // Opening a FIFO for reading blocks while nobody writes, so a program that read the lock file
    // would run into WaitMs and fail here.
    QVERIFY2(listing.finished, qPrintable(listing.errors));
    QCOMPARE(listing.status, 0);
    QCOMPARE(listing.output, expected);
    QCOMPARE(listing.errors.trimmed(),
             expected.isEmpty() ? QStringLiteral("no serial ports") : QString());
    QVERIFY(!watch.sawOpen());
}

// The machine's own sysfs, with every /dev/ttyS* masked by a file of the test's: one of them is
// the console, and a list that opened it would open the mask instead, and be seen.
void TestPortList::programListsMachineOwnPorts()
{
    if (!canBindInNamespace())
        QSKIP("needs root and a mount namespace of its own (unshare --mount)");
    // Needed for the count below, which this process takes from the machine's own ports.
    PortList::setSystemDirectories(QString(), QString());
    QTemporaryDir masks;
    QList<QPair<QString, QString>> binds;
    QStringList maskFiles;
    for (const QString &name : QDir("/dev").entryList({"ttyS*"}, QDir::System)) {
        QFile mask(masks.filePath(name));
        // Opening creates the empty mask. It is closed again at the end of the round, before the
        // watch starts, so this open is not counted.
        QVERIFY(mask.open(QIODevice::WriteOnly));
        maskFiles << mask.fileName();
        binds << qMakePair(mask.fileName(), "/dev/" + name);
    }
    const OpenWatch watch(maskFiles);
    QVERIFY(watch.isValid());

    const Listing listing = listInNamespace(binds);
    QVERIFY2(listing.finished, qPrintable(listing.errors));
    QCOMPARE(listing.status, 0);
    QVERIFY(!watch.sawOpen());
    // Both counts come from the same sysfs, read one shortly after the other.
    QCOMPARE(listing.output.size(), PortList::available().size());
    for (const QString &line : listing.output) {
        qInfo("%s", qPrintable(line));
        // Five tabs make six fields; an unknown value is written as "-", so the count does not
        // vary.
        QCOMPARE(line.count('\t'), 5);
        // Takes field 1, the device, as field 0 may be a by-id link whose file name is no tty.
        const QString tty = "/sys/class/tty/" + QFileInfo(line.section('\t', 1, 1)).fileName();
        QVERIFY2(QFileInfo::exists(tty + "/device"), qPrintable(line));
    }
    QCOMPARE(listing.errors.trimmed(),
             listing.output.isEmpty() ? QStringLiteral("no serial ports") : QString());
}

// The include after it brings in the generated code for the class, which moc needs there because
// the class is declared in a source file and not in a header.
QTEST_MAIN(TestPortList)
#include "tst_portlist.moc"
