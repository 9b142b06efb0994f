/*
 * Checks how a command line becomes settings and what the real program then does with it. One part
 * calls Options::parse in this process and compares the outcome, the fields and the message. The
 * other starts the built program through QProcess, often with a PipeServer and a PseudoTerminal as
 * its two sides, and looks at its status, its output and what it opened. The helpers at the top
 * build expected values, fill the two sides into a row's arguments and pick one entry out of the
 * help. Servers, terminals and watches must be ready before the program starts, or an early touch
 * would go unseen.
 */
#include "options.h"
#include "pipeserver.h"
#include "pseudoterminal.h"
#include "systemtext.h"
#include "uucplock.h"
#include "workingdirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

// The values of a test row travel through Qt's meta-type system, and this macro makes a type known
// to it. It specialises a template of Qt's, so it stands at global scope, before the type is first
// used in a row.
Q_DECLARE_METATYPE(Options::Outcome)
Q_DECLARE_METATYPE(PortSettings)
Q_DECLARE_METATYPE(PseudoTerminal::LineSettings)

namespace {

// What the options turn on besides the settings, as flags of one column.
enum Mode { Window = 0, Connect = 1, Reconnect = 2, Headless = 4 };

// With the C++ escapes taken off this reads \\.\pipe\com_1, the name expected wherever a row gives
// no --pipe.
const QString DefaultPipe = QStringLiteral("\\\\.\\pipe\\com_1");
const QString FullPrefix = QStringLiteral("\\\\.\\pipe\\");
// The status of a refused command line, as against 0 for the help, the version and a bridge ended
// by SIGTERM.
constexpr int UsageExitCode = 2;
// Bounds each wait on the program, so that one that hangs fails its row instead of holding up the
// whole run.
constexpr int ProcessTimeoutMs = 15000;

// Builds expected settings in which whatever is not named keeps its default, so that a row states
// only what its options change. A rate that the list lacks does not go into the first argument:
// 921600 is written settingsOf(BAUD9600, 921600), which leaves the default in BaudRate and puts
// the number into CustomBaudRate.
PortSettings settingsOf(qint32 baudRate = BAUD9600, qint32 customRate = 0, qint32 dataBits = DATA_8,
                        qint32 parity = PAR_NONE, qint32 stopBits = STOP_1, qint32 flow = FLOW_OFF)
{
    // These go in by position, so their order has to follow that of the members of PortSettings.
    // CustomBaudRate is set by name afterwards, and 0 there stands for a rate from the list.
    PortSettings settings = {baudRate, dataBits, parity, stopBits, flow, 10};
    settings.CustomBaudRate = customRate;
    return settings;
}

// What is done to a device from the moment this is made, whoever does it: the device opened, and
// its lock file made in a lock directory. A lock file that a dead program left is no sign.
class TouchWatch
{
public:
    // Sets up one inotify queue for the device and for the lock directories. From then on the
    // kernel keeps what happens, though nobody reads, so touches() can be asked after the program
    // has ended.
    explicit TouchWatch(const QString &device)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , lockName(QFile::encodeName(QFileInfo(UucpLock::pathFor(device)).fileName()))
    {
        // Where inotify_init1 failed, fd is negative and no watch is tried. valid then stays false
        // through the loop below too, since && stops at it.
        valid = fd >= 0 && watch(device, IN_OPEN);
        // Where one of the two is a symbolic link to the other, both calls reach the same
        // directory and inotify keeps a single watch for it, so one lock file does not show up
        // twice. A directory that does not exist is passed over and leaves the watch valid.
        for (const char *directory : {"/var/lock", "/run/lock"}) {
            if (QFileInfo::exists(QLatin1String(directory)))
                valid = valid && watch(QLatin1String(directory), IN_CREATE | IN_MOVED_TO);
        }
    }
    ~TouchWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The destructor closes fd, so a copy would close the same descriptor a second time.
    TouchWatch(const TouchWatch &) = delete;
    TouchWatch &operator=(const TouchWatch &) = delete;

    // Has to be asked before the program starts: with a watch that could not be set up, an empty
    // touches() would prove nothing.
    bool isValid() const { return valid; }
    // Empties the queue and turns its events into words, "opened" for the device and "locked" for
    // its lock file; other files that come and go in the lock directories are passed over. The
    // kernel hands out each event once, so the words are kept in seen and add up over several
    // calls.
    QStringList touches()
    {
        // Aligned for inotify_event, because the records are read in place through a cast. The
        // size matters too: read fails when the next event does not fit, and the longest takes a
        // header of 16 bytes and a name of 256 with its end, far less than 4096.
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        // IN_NONBLOCK makes read return -1 once the queue is empty, which ends the loop. A
        // blocking descriptor would wait here for ever in the good case, when nothing was touched.
        while ((size = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The device alone is watched for IN_OPEN, so this bit is enough to tell its
                // events from those of the directories. The latter carry a name when they concern
                // a file inside, hence the check of len before the name is compared.
                if (event->mask & IN_OPEN)
                    seen << QStringLiteral("opened");
                else if (event->len > 0 && lockName == event->name)
                    seen << QStringLiteral("locked");
                // Records differ in length: len counts the name together with the null bytes that
                // pad it. With a name stored in 32 bytes the next record starts 16 + 32 = 48 bytes
                // further on; a fixed step would land inside a name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    // Adds one path to the queue, in the bytes the file system knows it by. A path that is missing
    // or may not be read gives -1, which the constructor turns into an invalid watch.
    bool watch(const QString &path, uint32_t events)
    {
        return ::inotify_add_watch(fd, QFile::encodeName(path).constData(), events) >= 0;
    }

    int fd;
    // The file name without its directory, because an inotify event names a file only within the
    // directory watched. The same name is looked for in both lock directories, whichever of them
    // UucpLock::pathFor points to.
    QByteArray lockName;
    bool valid = false;
    // Filled in the order of the events, so a failed comparison shows what the program did first.
    QStringList seen;
};

// Empty lines are dropped, so the line break that ends a message adds none: "tarvik: x\n" counts
// as one line. The tests use the count to check that a refusal takes a single line.
QStringList lines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The arguments of a row, with both sides named where the row does not name them itself.
QStringList withSides(QStringList arguments, const QString &pipe, const QString &port)
{
    // Naming one side is enough to keep both from being added. That lets a row leave a side out on
    // purpose: --headless --pipe @pipe reaches the program without a device, while --baud 0
    // becomes --pipe, the server, --port, the device, --baud 0.
    if (!arguments.contains(QStringLiteral("@pipe")) &&
        !arguments.contains(QStringLiteral("@port")))
        arguments = QStringList{"--pipe", "@pipe", "--port", "@port"} + arguments;
    // The anchors let only a whole argument match, so a longer value that happens to contain the
    // marker stays as it is. Every argument that matches is replaced, which the row with @port
    // given twice relies on.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@pipe$")), pipe);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@port$")), port);
    return arguments;
}

// What the terminal reads back once a port runs at these settings.
PseudoTerminal::LineSettings lineOf(qint32 rate, bool customRate = false, int dataBits = 8,
                                    qint32 parity = PAR_NONE, bool twoStopBits = false,
                                    qint32 flow = FLOW_OFF)
{
    PseudoTerminal::LineSettings line;
    line.baudRate = rate;
    line.customRate = customRate;
    line.dataBits = dataBits;
    line.twoStopBits = twoStopBits;
    // The terminal has one flag for a parity bit at all, one for odd and one for a bit that never
    // changes. Mark therefore sets all three, space the first and the last, odd the first two, and
    // even the first alone.
    line.parity = parity != PAR_NONE;
    line.oddParity = parity == PAR_ODD || parity == PAR_MARK;
    line.stickParity = parity == PAR_MARK || parity == PAR_SPACE;
    line.hardwareFlow = flow == FLOW_HARDWARE;
    line.softwareFlow = flow == FLOW_XONXOFF;
    return line;
}

// One option's entry in the help: its names and its text, each run of white space one space.
QString helpEntry(const QString &help, const QString &option)
{
    // Cuts the names into whole words: "-b, --baud, --baudrate <RATE>" gives -b, --baud,
    // --baudrate and <RATE>. Looking for a whole word keeps --service from matching
    // --service-account.
    static const QRegularExpression separators(QStringLiteral("[ ,]+"));
    QStringList entry;
    bool inEntry = false;
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        // An entry starts on a line indented by exactly two blanks. A line indented further goes
        // on with the text of the entry before it and leaves inEntry as it was. The size is
        // checked first because at(2) needs a third character.
        if (line.startsWith(QLatin1String("  ")) && line.size() > 2 && !line.at(2).isSpace()) {
            // The names reach up to the first two blanks in a row. Where the text only starts on
            // the next line there are none, and the whole line is taken as names.
            const QString names = line.trimmed().section(QStringLiteral("  "), 0, 0);
            inEntry = names.split(separators).contains(option);
        } else if (!line.startsWith(QLatin1String("  "))) {
            // A line without the indent, such as a heading or an empty line, ends the entry.
            // Without this, whatever follows the last option in a list would be counted as its
            // text.
            inEntry = false;
        }
        // Takes in the line with the names as well, so that a test can look for the short options
        // and the placeholder in the same string as the text.
        if (inEntry)
            entry << line.simplified();
    }
    // Joined by single blanks, so a phrase that the help breaks across two lines is still found.
    // An option the help does not list gives an empty string, which the callers check for.
    return entry.join(QLatin1Char(' '));
}

// The environment of the test without the variables that lead Qt to a display or choose its
// platform. Otherwise the result would depend on where the tests run: with QT_QPA_PLATFORM set to
// offscreen, the window could start though there is no display. Everything else, such as $TMPDIR,
// is passed on.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(display));
    return environment;
}

} // namespace

// Qt Test calls initTestCase() first and then the other private slots in the order they are
// declared. A slot whose name ends in _data is no test of its own: it runs before the slot it is
// named after and fills the table whose rows that slot gets one at a time. A new slot has to be
// declared here under both names to get its rows.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goodValues_data();
    void goodValues();
    void spellingsOfTheLine_data();
    void spellingsOfTheLine();
    void pipeOwner_data();
    void pipeOwner();
    void serving_data();
    void serving();
    void modemLinesAndBreak_data();
    void modemLinesAndBreak();
    void listing_data();
    void listing();
    void logAndService_data();
    void logAndService();
    void badValues_data();
    void badValues();
    void firstProblemIsSaid_data();
    void firstProblemIsSaid();
    void programRefusesBeforeTouchingAnything_data();
    void programRefusesBeforeTouchingAnything();
    void programRunsTheLineAsSpelled_data();
    void programRunsTheLineAsSpelled();
    void helpShowsEachDefault_data();
    void helpShowsEachDefault();
    void helpLeavesOutTheServiceManagersOption();
    void helpSaysWhetherThereIsAWindow_data();
    void helpSaysWhetherThereIsAWindow();
    void windowsServicesAreWindowsOnly_data();
    void windowsServicesAreWindowsOnly();
};

// As main() names the program, so that the help and the version read as they do for a user.
void TestOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));
}

// Command lines that must be taken, each with everything expected of it: the device, the settings
// of the line, whether anything of the serial side counts as set, the full pipe name, the modes,
// and the arguments passed over. The port is empty where the row names no device.
void TestOptions::goodValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<bool>("setsSerial");
    QTest::addColumn<QString>("pipe");
    // An int and not a Mode, because flags joined with | give an int and a row must supply the
    // very type of its column. That is also why the rows write int(Window).
    QTest::addColumn<int>("modes");
    QTest::addColumn<QStringList>("ignored");

    const PortSettings defaults = settingsOf();
    QTest::newRow("nothing: the window as ever")
        << QStringList{} << "" << defaults << false << DefaultPipe << int(Window) << QStringList{};
    QTest::newRow("a plain pipe name") << QStringList{"--pipe", "vm2"} << "" << defaults << false
                                       << FullPrefix + "vm2" << int(Window) << QStringList{};
    // A name that already has the prefix must not get it a second time.
    QTest::newRow("a full pipe name")
        << QStringList{"--pipe", FullPrefix + "vm2"} << "" << defaults << false
        << FullPrefix + "vm2" << int(Window) << QStringList{};
    QTest::newRow("a socket path") << QStringList{"--pipe", "/run/vm/serial0"} << "" << defaults
                                   << false << "/run/vm/serial0" << int(Window) << QStringList{};
    // A value with a "/" is a path, and one that does not start at the root starts where Tarvik
    // was started; a name alone stays a pipe name in $TMPDIR.
    QTest::newRow("a socket path in the working directory")
        << QStringList{"--pipe", "./com_1"} << "" << defaults << false
        << WorkingDirectory + "/com_1" << int(Window) << QStringList{};
    QTest::newRow("a socket path below the working directory")
        << QStringList{"--pipe", "t/com_1"} << "" << defaults << false
        << WorkingDirectory + "/t/com_1" << int(Window) << QStringList{};
    // The .. parts stay in the expected path. If a were a symbolic link, a/.. would be the parent
    // of its target, so shortening the text could name another file than the kernel finds.
    QTest::newRow("a socket path above the working directory, left to the kernel")
        << QStringList{"--pipe", "../vm/a/../com_1"} << "" << defaults << false
        << WorkingDirectory + "/../vm/a/../com_1" << int(Window) << QStringList{};
    // The bytes ff and fe occur nowhere in valid UTF-8. An ordinary conversion would put a
    // replacement character in their place and the path would name another file, so the expected
    // value is the very string that fromBytes made.
    const QString notUtf8 = SystemText::fromBytes(QByteArray("vm\xff\xfe/com_1"));
    QTest::newRow("a socket path that is not UTF-8, kept as its bytes")
        << QStringList{"--pipe", notUtf8} << "" << defaults << false
        << WorkingDirectory + "/" + notUtf8 << int(Window) << QStringList{};
    QTest::newRow("the device alone") << QStringList{"/dev/ttyUSB0"} << "/dev/ttyUSB0" << defaults
                                      << true << DefaultPipe << int(Window) << QStringList{};
    QTest::newRow("the device before the options, as tio and picocom take it")
        << QStringList{"/dev/ttyUSB0", "-b", "115200"} << "/dev/ttyUSB0" << settingsOf(BAUD115200)
        << true << DefaultPipe << int(Window) << QStringList{};
    // 921600 is not in the list of rates, so BaudRate keeps BAUD9600 and the number goes into
    // CustomBaudRate. 115200, in the row before, is in the list and leaves CustomBaudRate at 0.
    QTest::newRow("the device after the options")
        << QStringList{"--connect", "--baud", "921600", "COM12"} << "COM12"
        << settingsOf(BAUD9600, 921600) << true << DefaultPipe << int(Connect) << QStringList{};
    // Running headless brings connecting along, though --connect is not on the line: with no
    // window there is nobody to press a button.
    QTest::newRow("headless with the device alone")
        << QStringList{"--headless", "/dev/ttyACM0"} << "/dev/ttyACM0" << defaults << true
        << DefaultPipe << int(Connect | Headless) << QStringList{};
    // After -- nothing is read as an option any more, which is the way to name a device that
    // starts with a dash. The -- itself is neither the device nor an ignored argument.
    QTest::newRow("the device after --, though it starts with a dash")
        << QStringList{"--", "-dev"} << "-dev" << defaults << true << DefaultPipe << int(Window)
        << QStringList{};
    // Naming a device already counts as setting the serial side, even with each setting at its
    // default.
    QTest::newRow("a COM name beyond the list")
        << QStringList{"--port", "COM12"} << "COM12" << defaults << true << DefaultPipe
        << int(Window) << QStringList{};
    QTest::newRow("a device path")
        << QStringList{"--port", "/dev/ttyUSB0"} << "/dev/ttyUSB0" << defaults << true
        << DefaultPipe << int(Window) << QStringList{};
    QTest::newRow("a listed rate")
        << QStringList{"--baud", "115200"} << "" << settingsOf(BAUD115200) << true << DefaultPipe
        << int(Window) << QStringList{};
    QTest::newRow("the first listed rate")
        << QStringList{"--baud", "50"} << "" << settingsOf(BAUD50) << true << DefaultPipe
        << int(Window) << QStringList{};
    QTest::newRow("a rate the list lacks, written with =")
        << QStringList{"--baud=921600"} << "" << settingsOf(BAUD9600, 921600) << true << DefaultPipe
        << int(Window) << QStringList{};
    QTest::newRow("the lowest rate") << QStringList{"--baud", "1"} << "" << settingsOf(BAUD9600, 1)
                                     << true << DefaultPipe << int(Window) << QStringList{};
    // 2147483647 is the largest value of the qint32 that holds the rate.
    QTest::newRow("the highest rate")
        << QStringList{"--baud", "2147483647"} << "" << settingsOf(BAUD9600, 2147483647) << true
        << DefaultPipe << int(Window) << QStringList{};
    // Relies on DATA_5 to DATA_8 being consecutive: for 7 bits the expected value is DATA_5 + 7 -
    // 5, which is DATA_7. The row for 8 bits expects the default value and still setsSerial, since
    // giving the option is what counts.
    for (int bits = 5; bits <= 8; ++bits)
        QTest::addRow("%d data bits", bits) << QStringList{"--data", QString::number(bits)} << ""
                                            << settingsOf(BAUD9600, 0, DATA_5 + bits - 5) << true
                                            << DefaultPipe << int(Window) << QStringList{};
    // Indexed by the parity constants themselves, so the words have to stand in the order of the
    // constants, starting at 0. The same goes for the stop bits and the flow control below.
    const QStringList parities = {"none", "odd", "even", "mark", "space"};
    for (int parity = PAR_NONE; parity <= PAR_SPACE; ++parity)
        QTest::addRow("parity %s", qPrintable(parities[parity]))
            << QStringList{"--parity", parities[parity]} << ""
            << settingsOf(BAUD9600, 0, DATA_8, parity) << true << DefaultPipe << int(Window)
            << QStringList{};
    // 1.5 is the middle one of the three constants, so "1.5" has index 1 and "2" index 2.
    const QStringList stopBits = {"1", "1.5", "2"};
    for (int stop = STOP_1; stop <= STOP_2; ++stop)
        QTest::addRow("%s stop bits", qPrintable(stopBits[stop]))
            << QStringList{"--stop", stopBits[stop]} << ""
            << settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, stop) << true << DefaultPipe << int(Window)
            << QStringList{};
    // No flow control is what the window uses anyway: nothing of the serial side is set.
    const QStringList flows = {"none", "hardware", "software"};
    // Unlike --data 8 or --parity none, a --flow none leaves setsSerial false, hence the
    // comparison in place of a plain true.
    for (int flow = FLOW_OFF; flow <= FLOW_XONXOFF; ++flow)
        QTest::addRow("flow control %s", qPrintable(flows[flow]))
            << QStringList{"--flow", flows[flow]} << ""
            << settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, STOP_1, flow) << (flow != FLOW_OFF)
            << DefaultPipe << int(Window) << QStringList{};
    QTest::newRow("connect") << QStringList{"--connect"} << "" << defaults << false << DefaultPipe
                             << int(Connect) << QStringList{};
    // Reconnecting alone does not connect: only the one flag is expected.
    QTest::newRow("reconnect") << QStringList{"--reconnect"} << "" << defaults << false
                               << DefaultPipe << int(Reconnect) << QStringList{};
    QTest::newRow("headless connects")
        << QStringList{"--headless", "--port", "COM2"} << "COM2" << defaults << true << DefaultPipe
        << int(Connect | Headless) << QStringList{};
    // Windows takes both in a pipe's name, and so must the Linux socket beside it.
    QTest::newRow("a pipe name with a space")
        << QStringList{"--pipe", "vm 1"} << "" << defaults << false << FullPrefix + "vm 1"
        << int(Window) << QStringList{};
    QTest::newRow("a pipe name beyond ASCII")
        << QStringList{"--pipe", QStringLiteral("vm1\u00e9")} << "" << defaults << false
        << FullPrefix + QStringLiteral("vm1\u00e9") << int(Window) << QStringList{};
    // Each option once and in its long form, to show that none disturbs another. 921600 again goes
    // in as a custom rate, and connecting comes from --headless.
    QTest::newRow("everything at once")
        << QStringList{"--headless", "--reconnect", "--pipe", "vm3",     "--port",   "COM3",
                       "--baud",     "921600",      "--data", "7",       "--parity", "even",
                       "--stop",     "2",           "--flow", "hardware"}
        << "COM3" << settingsOf(BAUD9600, 921600, DATA_7, PAR_EVEN, STOP_2, FLOW_HARDWARE) << true
        << FullPrefix + "vm3" << int(Connect | Reconnect | Headless) << QStringList{};
    // The window has always started whatever else it was given; the first argument without an
    // option is the device, any further one is ignored.
    QTest::newRow("the window ignores what it does not know")
        << QStringList{"--bogus", "--baud", "921600", "/dev/ttyUSB1", "stray", "-z"}
        << "/dev/ttyUSB1" << settingsOf(BAUD9600, 921600) << true << DefaultPipe << int(Window)
        << QStringList{"--bogus", "-z", "stray"};
    // Qt's own options reach the first reading of the command line; -platform is no parity, -style
    // no stop bits, -display no data bits, and -fn is Qt's font, not flow control "n". Each is
    // named as it was typed.
    QTest::newRow("a Qt option is no short option")
        << QStringList{"-reverse", "-platform=offscreen", "-style", "-display", "-fn"} << ""
        << defaults << false << DefaultPipe << int(Window)
        << QStringList{"-reverse", "-platform", "-style", "-display", "-fn"};
}

// Parses one row inside a fresh working directory and compares every result. No file is opened for
// it: the devices and sockets in the rows need not exist.
void TestOptions::goodValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, port);
    QFETCH(PortSettings, settings);
    QFETCH(bool, setsSerial);
    QFETCH(QString, pipe);
    QFETCH(int, modes);
    QFETCH(QStringList, ignored);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // Has to exist before parse is called, because a relative pipe path is completed from the
    // working directory of that moment.
    const WorkingDirectoryAt workingDirectory(directory.path());
    QVERIFY(workingDirectory.isValid());
    // The first entry takes the place of the program's own name, as in argv. Without it the first
    // real argument would be skipped.
    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    // Comes before the other checks, so that a line refused by mistake shows its message rather
    // than some field that differs.
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    QCOMPARE(options.port, port);
    // Compared field by field, so a failure names the setting that is wrong.
    const PortSettings parsed = options.portSettings();
    QCOMPARE(parsed.BaudRate, settings.BaudRate);
    QCOMPARE(parsed.CustomBaudRate, settings.CustomBaudRate);
    QCOMPARE(parsed.DataBits, settings.DataBits);
    QCOMPARE(parsed.Parity, settings.Parity);
    QCOMPARE(parsed.StopBits, settings.StopBits);
    QCOMPARE(parsed.FlowControl, settings.FlowControl);
    QCOMPARE(options.setsSerial(), setsSerial);
    // The rows are made before the temporary directory exists, so they hold a marker in its place,
    // filled in here. QDir::currentPath() is asked rather than directory.path(), because the two
    // may differ in text where the path leads through a symbolic link.
    QCOMPARE(options.fullPipeName(), pipe.replace(WorkingDirectory, QDir::currentPath()));
    // Window is 0 and sets no bit, so such a row expects all three to be false. The conversion to
    // bool is needed because modes & Reconnect gives 2, not 1.
    QCOMPARE(options.connect, bool(modes & Connect));
    QCOMPARE(options.reconnect, bool(modes & Reconnect));
    QCOMPARE(options.headless, bool(modes & Headless));
    // The order counts too: unknown options come first and stray arguments after them, whatever
    // their places on the line. That is why "stray", "-z" is expected back as "-z", "stray".
    QCOMPARE(options.ignored, ignored);
}

// The spellings that users of tio, picocom and ser2net type, in any case.
void TestOptions::spellingsOfTheLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<PortSettings>("settings");

    // Names each row after its command line, so a failure shows the spelling itself. The text goes
    // in through %s, since addRow takes its first argument as a format.
    const auto row = [](const QStringList &arguments, const PortSettings &settings) {
        QTest::addRow("%s", qPrintable(arguments.join(QLatin1Char(' ')))) << arguments << settings;
    };
    const PortSettings rate115200 = settingsOf(BAUD115200);
    // -baud with a single dash is the long name here; read as -b with a value glued to it, it
    // would give the rate "aud".
    for (const QString &name : QStringList{"-b", "--baud", "--baudrate", "-baud"})
        row({name, "115200"}, rate115200);
    // The = belongs to the option even after a short name; the value is 115200, not =115200.
    row({"-b=115200"}, rate115200);
    row({"--baudrate=115200"}, rate115200);
    for (const QString &name : QStringList{"-d", "--data", "--databits"})
        row({name, "7"}, settingsOf(BAUD9600, 0, DATA_7));
    for (const QString &name : QStringList{"-s", "--stop", "--stopbits"})
        row({name, "2"}, settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, STOP_2));
    // Each word must give the parity beside it, by its first letter or written out, in small
    // letters or capitals. Something between the two, such as "ev", is refused in badValues.
    const QList<QPair<QStringList, qint32>> parities = {
        {{"n", "N", "none", "None", "NONE"}, PAR_NONE},
        {{"o", "O", "odd", "Odd"}, PAR_ODD},
        {{"e", "E", "even", "EVEN"}, PAR_EVEN},
        {{"m", "M", "mark", "Mark"}, PAR_MARK},
        {{"s", "S", "space", "Space"}, PAR_SPACE}};
    for (const auto &[words, parity] : parities) {
        for (const QString &word : words)
            row({"-p", word}, settingsOf(BAUD9600, 0, DATA_8, parity));
    }
    // "n" and "s" mean something else for the parity, so the letters are read per option: here "n"
    // is no flow control, and software flow control goes by "x".
    const QList<QPair<QStringList, qint32>> flows = {
        {{"n", "none", "None"}, FLOW_OFF},
        {{"h", "hard", "Hard", "hardware", "rtscts", "RTSCTS"}, FLOW_HARDWARE},
        {{"x", "soft", "software", "Software", "xonxoff", "XonXoff"}, FLOW_XONXOFF}};
    for (const auto &[words, flow] : flows) {
        for (const QString &word : words)
            row({"-f", word}, settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, STOP_1, flow));
    }
    row({"--flow", "RtsCts"}, settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, STOP_1, FLOW_HARDWARE));
    // ser2net's one word: rate, parity, data bits and stop bits, as a value of the rate.
    row({"--baud", "115200n81"}, rate115200);
    // Read from the left: 9600 is the rate, e the parity, 7 the data bits and 1 the stop bits.
    row({"-b", "9600e71"}, settingsOf(BAUD9600, 0, DATA_7, PAR_EVEN));
    row({"--baudrate", "19200O52"}, settingsOf(BAUD19200, 0, DATA_5, PAR_ODD, STOP_2));
    // The rate inside the word goes the same way as one on its own: 250000 is not in the list and
    // becomes the custom rate, with BAUD9600 left in BaudRate.
    row({"-b", "250000M61"}, settingsOf(BAUD9600, 250000, DATA_6, PAR_MARK));
    row({"--baud=1200s72"}, settingsOf(BAUD1200, 0, DATA_7, PAR_SPACE, STOP_2));
    // The word says nothing about flow control, so -f may stand beside it. An option for the
    // parity, the data bits or the stop bits may not.
    row({"-b", "57600N82", "-f", "hard"},
        settingsOf(BAUD57600, 0, DATA_8, PAR_NONE, STOP_2, FLOW_HARDWARE));
    row({"-b", "38400", "-d", "6", "-p", "Even", "-s", "1.5", "-f", "soft"},
        settingsOf(BAUD38400, 0, DATA_6, PAR_EVEN, STOP_1_5, FLOW_XONXOFF));
    // The value glued to its short option, as tio and picocom take it.
    row({"-b115200"}, rate115200);
    // Everything after -b is the value, letters included, so a glued word works like a separate
    // one.
    row({"-b9600e71"}, settingsOf(BAUD9600, 0, DATA_7, PAR_EVEN));
    row({"-b38400", "-d6", "-pEven", "-s1.5", "-fsoft"},
        settingsOf(BAUD38400, 0, DATA_6, PAR_EVEN, STOP_1_5, FLOW_XONXOFF));
    row({"-po", "-s2", "-fh"}, settingsOf(BAUD9600, 0, DATA_8, PAR_ODD, STOP_2, FLOW_HARDWARE));
}

// Compares the settings only; the device, the pipe and the modes are left to goodValues.
void TestOptions::spellingsOfTheLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(PortSettings, settings);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    const PortSettings parsed = options.portSettings();
    QCOMPARE(parsed.BaudRate, settings.BaudRate);
    QCOMPARE(parsed.CustomBaudRate, settings.CustomBaudRate);
    QCOMPARE(parsed.DataBits, settings.DataBits);
    QCOMPARE(parsed.Parity, settings.Parity);
    QCOMPARE(parsed.StopBits, settings.StopBits);
    QCOMPARE(parsed.FlowControl, settings.FlowControl);
    // Without --headless an unknown option still gives Run, so only an empty list shows that each
    // spelling was understood and none merely passed over.
    QCOMPARE(options.ignored, QStringList());
}

// An owner is handed on as it was typed, blanks and letters beyond ASCII included. Where none is
// given the name is empty.
void TestOptions::pipeOwner_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("owner");

    QTest::newRow("none given") << QStringList{} << QString();
    QTest::newRow("libvirt's account")
        << QStringList{"--pipe-owner", "libvirt-qemu"} << QStringLiteral("libvirt-qemu");
    QTest::newRow("written with =") << QStringList{"--pipe-owner=qemu"} << QStringLiteral("qemu");
    QTest::newRow("a name beyond ASCII, with a space")
        << QStringList{"--pipe-owner", QStringLiteral("vm \u00e9")} << QStringLiteral("vm \u00e9");
    QTest::newRow("beside the other options")
        << QStringList{"--headless",    "/dev/ttyUSB0", "--pipe",
                       "/run/vm1.sock", "--pipe-owner", "libvirt-qemu"}
        << QStringLiteral("libvirt-qemu");
}

// Only the reading is tested, so the accounts need not exist here. An account that the system does
// not know passes parse and is refused by the program afterwards, which
// programRefusesBeforeTouchingAnything checks.
void TestOptions::pipeOwner()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, owner);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    QCOMPARE(options.pipeOwner, owner);
}

// The modes are octal literals, as chmod writes them: 0660 is 432 in decimal. 0600, for the owner
// alone, is expected wherever no --socket-mode is given.
void TestOptions::serving_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("serve");
    QTest::addColumn<bool>("takeover");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group");

    QTest::newRow("a client, as ever") << QStringList{} << false << false << 0600 << QString();
    QTest::newRow("serving") << QStringList{"--listen"} << true << false << 0600 << QString();
    QTest::newRow("serving, a newcomer takes over")
        << QStringList{"--listen", "--takeover"} << true << true << 0600 << QString();
    QTest::newRow("open to libvirt's group")
        << QStringList{"--listen", "--socket-mode", "0660", "--socket-group", "libvirt-qemu"}
        << true << false << 0660 << QStringLiteral("libvirt-qemu");
    // "640" must be read as octal even without a leading 0: the result is 0640, which is 416, and
    // not the decimal 640.
    QTest::newRow("a mode as chmod takes it, without the leading 0")
        << QStringList{"--listen", "--socket-mode=640"} << true << false << 0640 << QString();
    QTest::newRow("headless, beside the other options")
        << QStringList{"--headless", "/dev/ttyUSB0", "--listen", "--pipe", "/run/vm1.sock"} << true
        << false << 0600 << QString();
    // A slash and 106 letters make 107 bytes. On Linux the address of a socket has room for 108,
    // one of which is taken by the null byte at the end. badValues has the path one byte longer.
    QTest::newRow("serving at a path of 107 bytes, all a socket's address holds")
        << QStringList{"--listen", "--pipe", "/" + QString(106, QLatin1Char('s'))} << true << false
        << 0600 << QString();
    // The client connects through the socket file it opened, whatever the length of its path.
    QTest::newRow("a client of a path longer than a socket's address holds")
        << QStringList{"--pipe", "/" + QString(200, QLatin1Char('s'))} << false << false << 0600
        << QString();
}

// Looks at the options in the form the bridge gets them, Bridge::PipeOptions, so the step from one
// structure to the other is tested along with the parsing.
void TestOptions::serving()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, serve);
    QFETCH(bool, takeover);
    QFETCH(int, mode);
    QFETCH(QString, group);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    const Bridge::PipeOptions pipe = options.pipeOptions();
    QCOMPARE(pipe.serve, serve);
    QCOMPARE(pipe.takeover, takeover);
    QCOMPARE(pipe.socketMode, mode);
    QCOMPARE(pipe.socketGroup, group);
    // The name passed to the bridge is the full one, with the prefix or the absolute path already
    // in place.
    QCOMPARE(pipe.name, options.fullPipeName());
}

// Each line has three states and not two: LINE_AS_OPENED is expected when its option is absent,
// which is not the same as switching the line off. Setting DTR or RTS counts as setting the serial
// side, the length of a break does not.
void TestOptions::modemLinesAndBreak_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("dtr");
    QTest::addColumn<int>("rts");
    QTest::addColumn<int>("breakMs");
    QTest::addColumn<bool>("setsSerial");

    QTest::newRow("none given: as the system opens the device")
        << QStringList{} << int(LINE_AS_OPENED) << int(LINE_AS_OPENED) << 250 << false;
    QTest::newRow("DTR off") << QStringList{"--dtr", "off"} << int(LINE_OFF) << int(LINE_AS_OPENED)
                             << 250 << true;
    QTest::newRow("DTR on, in capitals")
        << QStringList{"--dtr", "ON"} << int(LINE_ON) << int(LINE_AS_OPENED) << 250 << true;
    QTest::newRow("RTS off, written with =")
        << QStringList{"--rts=off"} << int(LINE_AS_OPENED) << int(LINE_OFF) << 250 << true;
    QTest::newRow("both, with software flow control")
        << QStringList{"--dtr", "off", "--rts", "on", "-f", "soft"} << int(LINE_OFF) << int(LINE_ON)
        << 250 << true;
    // Hardware flow control works with RTS and CTS, so DTR stays free to be set. An --rts beside
    // it is refused, as badValues shows.
    QTest::newRow("DTR with hardware flow control")
        << QStringList{"--flow", "hardware", "--dtr", "off"} << int(LINE_OFF) << int(LINE_AS_OPENED)
        << 250 << true;
    QTest::newRow("a longer break") << QStringList{"--break-ms", "1500"} << int(LINE_AS_OPENED)
                                    << int(LINE_AS_OPENED) << 1500 << false;
    // The shortest and the longest break, 1 and 10000 ms, are both taken; 0 and 10001 are refused
    // in badValues.
    QTest::newRow("the shortest break")
        << QStringList{"--break-ms=1"} << int(LINE_AS_OPENED) << int(LINE_AS_OPENED) << 1 << false;
    QTest::newRow("the longest break") << QStringList{"--break-ms", "10000"} << int(LINE_AS_OPENED)
                                       << int(LINE_AS_OPENED) << 10000 << false;
    QTest::newRow("headless, beside the other options")
        << QStringList{"--headless", "/dev/ttyUSB0", "-b",  "115200",     "--dtr",
                       "off",        "--rts",        "off", "--break-ms", "500"}
        << int(LINE_OFF) << int(LINE_OFF) << 500 << true;
}

// The settings carry the two lines, while the break's length stays a field of the options
// themselves, hence the two sources.
void TestOptions::modemLinesAndBreak()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, dtr);
    QFETCH(int, rts);
    QFETCH(int, breakMs);
    QFETCH(bool, setsSerial);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    const PortSettings settings = options.portSettings();
    QCOMPARE(settings.DataTerminalReady, dtr);
    QCOMPARE(settings.RequestToSend, rts);
    QCOMPARE(options.breakMs, breakMs);
    QCOMPARE(options.setsSerial(), setsSerial);
}

void TestOptions::listing_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("alone") << QStringList{"--list"};
    // A list is all it asks for: it needs no device, as help needs none.
    QTest::newRow("headless without a device") << QStringList{"--headless", "--list"};
    QTest::newRow("beside a device") << QStringList{"--list", "/dev/ttyUSB0"};
}

// Compared with List itself, since Run would mean that the program goes on to open a window or a
// bridge.
void TestOptions::listing()
{
    QFETCH(QStringList, arguments);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QCOMPARE(options.outcome, Options::Outcome::List);
}

// Needed before the slots below use the type as a column.
Q_DECLARE_METATYPE(Options::ServiceAction)

void TestOptions::logAndService_data()
{
    // The service rows also check the modes, because installing is read as a headless run while
    // removing is not.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Options::ServiceAction>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("account");
    // Absolute, with @cwd for the working directory it is taken from.
    QTest::addColumn<QString>("logFile");
    QTest::addColumn<int>("modes");

    const auto none = Options::ServiceAction::None;
    const auto install = Options::ServiceAction::Install;
    QTest::newRow("no log file") << QStringList{} << none << QString() << QString() << QString()
                                 << int(Window);
    // A relative log file is completed from the working directory just as a socket path is, so the
    // program can change its directory later without losing the file.
    QTest::newRow("a log file from the working directory")
        << QStringList{"--log", "tarvik.log"} << none << QString() << QString()
        << WorkingDirectory + "/tarvik.log" << int(Window);
    QTest::newRow("a log file at its absolute path, headless")
        << QStringList{"--headless", "COM3", "--log=/var/log/tarvik/vm1.log"} << none << QString()
        << QString() << "/var/log/tarvik/vm1.log" << int(Connect | Headless);
    // Installing is checked as running headless: the bridge it installs runs so.
    QTest::newRow("installing a service")
        << QStringList{"--install-service", "vm1", "--port", "COM3"} << install << "vm1"
        << QString() << QString() << int(Connect | Headless);
    QTest::newRow("a name of letters, digits, dots, dashes and underscores")
        << QStringList{"--install-service=Vm-1.a_B", "COM3"} << install << "Vm-1.a_B" << QString()
        << QString() << int(Connect | Headless);
    // Built-in accounts, virtual ones under NT SERVICE and a managed one with a $ at its end. Each
    // comes back just as it was typed, so the lower-case "nt authority" is recognised without
    // being rewritten.
    for (const QString &account :
         {QStringLiteral("LocalSystem"), QStringLiteral("NT AUTHORITY\\LocalService"),
          QStringLiteral("nt authority\\networkservice"), QStringLiteral("NT SERVICE\\Tarvik vm1"),
          QStringLiteral("CORP\\tarvik-gmsa$")})
        QTest::addRow("as %s, which has no password", qPrintable(account))
            << QStringList{"--install-service", "vm1", "COM3", "--service-account", account}
            << install << "vm1" << account << QString() << int(Connect | Headless);
    // No device is asked for here, though installing needs one, and neither headless nor connect
    // is set.
    QTest::newRow("removing a service, which opens nothing")
        << QStringList{"--remove-service", "vm1"} << Options::ServiceAction::Remove << "vm1"
        << QString() << QString() << int(Window);
}

// Every row ends in Run, on Linux too. That such a service is for Windows only is said later by
// the program, which windowsServicesAreWindowsOnly tests.
void TestOptions::logAndService()
{
    QFETCH(QStringList, arguments);
    QFETCH(Options::ServiceAction, action);
    QFETCH(QString, name);
    QFETCH(QString, account);
    QFETCH(QString, logFile);
    QFETCH(int, modes);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const WorkingDirectoryAt workingDirectory(directory.path());
    QVERIFY(workingDirectory.isValid());
    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    QCOMPARE(options.serviceAction, action);
    QCOMPARE(options.serviceName, name);
    QCOMPARE(options.serviceAccount, account);
    // Fills the directory into the marker. The rows with an absolute path or with no file do not
    // hold it and stay as they are.
    QCOMPARE(options.logFile, logFile.replace(WorkingDirectory, QDir::currentPath()));
    QCOMPARE(options.headless, bool(modes & Headless));
    QCOMPARE(options.connect, bool(modes & Connect));
    // No row gives --service, and installing or removing one must not look like being started as
    // one.
    QVERIFY(!options.underServiceManager);
}

// Command lines that must be refused, each with fragments that the message has to contain. To keep
// a row free of the wording, name the option, the value and at most one telling phrase.
void TestOptions::badValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the one line must name, so that the user sees which option and which value.
    QTest::addColumn<QStringList>("words");

    QTest::newRow("rate 0") << QStringList{"--baud", "0"} << QStringList{"--baud", "0"};
    QTest::newRow("negative rate") << QStringList{"--baud", "-9600"} << QStringList{"--baud"};
    QTest::newRow("rate in words")
        << QStringList{"--baud", "fast"} << QStringList{"--baud", "fast"};
    QTest::newRow("rate with a fraction")
        << QStringList{"--baud", "9600.5"} << QStringList{"--baud", "9600.5"};
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would be 0, so this checks that
    // the number is refused for its size and not wrapped.
    QTest::newRow("rate beyond 32 bits")
        << QStringList{"--baud", "4294967296"} << QStringList{"--baud", "4294967296"};
    QTest::newRow("rate missing") << QStringList{"--baud"} << QStringList{"missing", "--baud"};
    QTest::newRow("4 data bits") << QStringList{"--data", "4"} << QStringList{"--data", "4"};
    QTest::newRow("9 data bits") << QStringList{"--data", "9"} << QStringList{"--data", "9"};
    QTest::newRow("unknown parity")
        << QStringList{"--parity", "weird"} << QStringList{"--parity", "weird", "mark", "space"};
    // The word looked for is 1.5, which was not typed: the message has to list the values that are
    // possible.
    QTest::newRow("3 stop bits") << QStringList{"--stop", "3"} << QStringList{"--stop", "1.5"};
    QTest::newRow("stop bits with a comma")
        << QStringList{"--stop", "1,5"} << QStringList{"--stop", "1,5"};
    QTest::newRow("unknown flow control")
        << QStringList{"--flow", "weird"} << QStringList{"--flow", "weird", "hardware"};
    // Typed as -p, but reported as --parity. The message uses the option's long name whichever
    // spelling was given, so the rows below look for --data, --stop and --baud in the same way.
    QTest::newRow("a parity word cut short")
        << QStringList{"-p", "ev"} << QStringList{"--parity", "ev", "even"};
    QTest::newRow("flow control by RTS alone")
        << QStringList{"-f", "rts"} << QStringList{"--flow", "rts"};
    QTest::newRow("a data bit count as a word")
        << QStringList{"--databits", "eight"} << QStringList{"--data", "eight"};
    QTest::newRow("stop bits as a word")
        << QStringList{"-s", "one"} << QStringList{"--stop", "one"};
    QTest::newRow("ser2net's word with an unknown parity")
        << QStringList{"--baud", "115200x81"} << QStringList{"--baud", "115200x81"};
    QTest::newRow("ser2net's word with 9 data bits")
        << QStringList{"-b", "115200n91"} << QStringList{"--baud", "115200n91"};
    QTest::newRow("ser2net's word with 3 stop bits")
        << QStringList{"-b", "115200n83"} << QStringList{"--baud", "115200n83"};
    QTest::newRow("ser2net's word without a rate")
        << QStringList{"--baudrate", "n81"} << QStringList{"--baud", "n81"};
    // The shape of the word is right, so it is the rate inside it that must be checked like any
    // other.
    QTest::newRow("ser2net's word with rate 0")
        << QStringList{"-b", "0n81"} << QStringList{"--baud", "0"};
    QTest::newRow("ser2net's word with a space")
        << QStringList{"-b", "9600 n81"} << QStringList{"--baud", "9600 n81"};
    QTest::newRow("DTR neither on nor off")
        << QStringList{"--dtr", "maybe"} << QStringList{"--dtr", "maybe", "on", "off"};
    QTest::newRow("DTR as a number") << QStringList{"--dtr", "1"} << QStringList{"--dtr", "1"};
    QTest::newRow("DTR missing") << QStringList{"--dtr"} << QStringList{"--dtr", "missing"};
    QTest::newRow("RTS neither on nor off")
        << QStringList{"--rts", "high"} << QStringList{"--rts", "high"};
    // With hardware flow control the driver moves RTS by itself, so a fixed level would contradict
    // it. The message has to name both sides of the conflict.
    QTest::newRow("RTS with hardware flow control")
        << QStringList{"--rts", "off", "--flow", "rtscts"} << QStringList{"--rts", "hardware"};
    // The same conflict with "on", with the short spelling and with the options in another order:
    // neither the level nor the place on the line makes a difference.
    QTest::newRow("RTS on with hardware flow control from ser2net's word and -f")
        << QStringList{"-b", "9600n81", "-f", "h", "--rts", "on"}
        << QStringList{"--rts", "hardware"};
    QTest::newRow("DTR twice") << QStringList{"--dtr", "on", "--dtr", "off"}
                               << QStringList{"--dtr", "once"};
    QTest::newRow("a break of 0 ms")
        << QStringList{"--break-ms", "0"} << QStringList{"--break-ms", "0", "10000"};
    QTest::newRow("a break beyond 10 s")
        << QStringList{"--break-ms", "10001"} << QStringList{"--break-ms", "10001"};
    QTest::newRow("a break in seconds")
        << QStringList{"--break-ms", "0.25"} << QStringList{"--break-ms", "0.25"};
    QTest::newRow("empty device") << QStringList{"--port", ""} << QStringList{"--port"};
    QTest::newRow("empty pipe name") << QStringList{"--pipe", ""} << QStringList{"--pipe"};
    // Together with a name of 300 in the row after it this covers two limits of Linux: 4096 bytes
    // for a whole path and 255 for a single name in it. The second path is short enough as a whole
    // and fails by its one name.
    QTest::newRow("relative socket path longer than the system takes")
        << QStringList{"--pipe", "t/" + QString(5000, QLatin1Char('s'))}
        << QStringList{"--pipe", "longer than the system takes"};
    QTest::newRow("a name in a relative socket path longer than the system takes")
        << QStringList{"--pipe", "./" + QString(300, QLatin1Char('s'))}
        << QStringList{"--pipe", "longer than the system takes"};
    // Takeover, socket mode and socket group only have a meaning for a socket that the program
    // itself serves, so each is refused without --listen, and the message says what is missing.
    QTest::newRow("takeover without serving")
        << QStringList{"--takeover"} << QStringList{"--takeover", "--listen"};
    QTest::newRow("a socket mode without serving")
        << QStringList{"--socket-mode", "0660"} << QStringList{"--socket-mode", "--listen"};
    QTest::newRow("a socket group without serving")
        << QStringList{"--socket-group", "kvm"} << QStringList{"--socket-group", "--listen"};
    // The reverse case: the owner is an option for the client's side. The message must lead to
    // --socket-group, the option that belongs to serving.
    QTest::newRow("a pipe owner while serving") << QStringList{"--listen", "--pipe-owner", "qemu"}
                                                << QStringList{"--pipe-owner", "--socket-group"};
    QTest::newRow("a socket mode in letters")
        << QStringList{"--listen", "--socket-mode", "rw"} << QStringList{"--socket-mode", "rw"};
    // Digits only, but 8 is none in octal. A reading that stopped at the first wrong digit would
    // take this as 06.
    QTest::newRow("a socket mode with an 8")
        << QStringList{"--listen", "--socket-mode", "0680"} << QStringList{"--socket-mode", "0680"};
    // A valid octal number, yet beyond 0777: only the nine permission bits are taken.
    QTest::newRow("a socket mode with the set-user bit")
        << QStringList{"--listen", "--socket-mode", "4700"} << QStringList{"--socket-mode", "4700"};
    QTest::newRow("an empty socket group")
        << QStringList{"--listen", "--socket-group", ""} << QStringList{"--socket-group"};
    // The expected text holds a backslash and the letter n, two characters, where the argument
    // held one line break. Shown raw, it would split the message in two.
    QTest::newRow("a socket group with a line break, shown escaped")
        << QStringList{"--listen", "--socket-group", "kvm\n"}
        << QStringList{"--socket-group", "kvm\\n"};
    QTest::newRow("empty pipe owner")
        << QStringList{"--pipe-owner", ""} << QStringList{"--pipe-owner", "missing"};
    QTest::newRow("pipe owner with a line break, shown escaped")
        << QStringList{"--pipe-owner", "qemu\nroot"} << QStringList{"--pipe-owner", "qemu\\nroot"};
    // Written to a terminal as it is, the escape character followed by [2J would clear the screen.
    QTest::newRow("pipe owner with an escape character, shown escaped")
        << QStringList{"--pipe-owner", "qemu\x1b[2J"} << QStringList{"--pipe-owner", "\\x1b"};
    // 0x7f lies above the blank, so the check for control characters in badValues() would let it
    // through. Only the escaped form expected here catches it.
    QTest::newRow("pipe owner with a delete character, shown escaped")
        << QStringList{"--pipe-owner", "qemu\x7f"} << QStringList{"--pipe-owner", "\\x7f"};
    QTest::newRow("empty device alone") << QStringList{""} << QStringList{"--port", "missing"};
    QTest::newRow("device alone longer than the system takes")
        << QStringList{"/dev/" + QString(300, QLatin1Char('d'))}
        << QStringList{"--port", "longer than the system takes"};
    // As a file name .. is the directory above and can never be a pipe.
    QTest::newRow("pipe name ..") << QStringList{"--pipe", ".."} << QStringList{"--pipe", ".."};
    QTest::newRow("pipe prefix without a name")
        << QStringList{"--pipe", FullPrefix} << QStringList{"--pipe"};
    // Windows would take the .. out of \\.\pipe\..\COM1 and open the port.
    QTest::newRow("full pipe name stepping out")
        << QStringList{"--pipe", FullPrefix + "..\\COM1"} << QStringList{"--pipe", "COM1"};
    QTest::newRow("plain pipe name with a backslash")
        << QStringList{"--pipe", "a\\b"} << QStringList{"--pipe"};
    // Windows takes no backslash after the prefix: \\.\pipe\a\b is no name it serves.
    QTest::newRow("full pipe name with a backslash")
        << QStringList{"--pipe", FullPrefix + "a\\b"} << QStringList{"--pipe", "a\\b"};
    QTest::newRow("pipe name with a line break, shown escaped")
        << QStringList{"--pipe", "vm\n1"} << QStringList{"--pipe", "vm\\n1"};
    QTest::newRow("pipe name with an escape character, shown escaped")
        << QStringList{"--pipe", "vm\x1b[2J"} << QStringList{"--pipe", "vm\\x1b[2J"};
    // The prefix has 9 characters, so 9 + 248 = 257, one more than the 256 allowed.
    QTest::newRow("pipe name beyond 256 characters with the prefix")
        << QStringList{"--pipe", QString(248, QLatin1Char('p'))} << QStringList{"--pipe", "256"};
    QTest::newRow("device path longer than the system takes")
        << QStringList{"--port", "/" + QString(10000, QLatin1Char('d'))}
        << QStringList{"--port", "longer than the system takes"};
    // 305 characters are well within the length of a path; it is the single name of 300 that is
    // too long.
    QTest::newRow("a name in the device path longer than the system takes")
        << QStringList{"--port", "/dev/" + QString(300, QLatin1Char('d'))}
        << QStringList{"--port", "longer than the system takes"};
    QTest::newRow("socket path longer than the system takes")
        << QStringList{"--pipe", "/" + QString(5000, QLatin1Char('s'))}
        << QStringList{"--pipe", "longer than the system takes"};
    // A slash and 107 letters are 108 bytes, one more than the longest path that serving() takes.
    // The message has to state the limit of 107.
    QTest::newRow("serving at a path longer than a socket's address holds")
        << QStringList{"--listen", "--pipe", "/" + QString(107, QLatin1Char('s'))}
        << QStringList{"--pipe", "longer than a socket's address", "107 bytes"};
    QTest::newRow("an option given twice")
        << QStringList{"--baud", "115200", "--baud", "57600"} << QStringList{"--baud", "once"};
    QTest::newRow("a switch given twice")
        << QStringList{"--connect", "--connect"} << QStringList{"--connect", "once"};
    QTest::newRow("the rate by its short and long name")
        << QStringList{"-b", "9600", "--baud", "57600"} << QStringList{"--baud", "once"};
    // The same value twice is refused as well: what counts is that the option was given again, not
    // that the values differ.
    QTest::newRow("the rate by tio's and its own name")
        << QStringList{"--baudrate", "9600", "--baud", "9600"} << QStringList{"--baud", "once"};
    QTest::newRow("the data bits by two names")
        << QStringList{"-d", "7", "--databits", "8"} << QStringList{"--data", "once"};
    QTest::newRow("the stop bits by two names")
        << QStringList{"--stopbits", "1", "-s", "2"} << QStringList{"--stop", "once"};
    QTest::newRow("the parity by two names")
        << QStringList{"-p", "n", "--parity", "e"} << QStringList{"--parity", "once"};
    QTest::newRow("the flow control by two names")
        << QStringList{"-f", "h", "--flow", "x"} << QStringList{"--flow", "once"};
    QTest::newRow("the pipe owner twice") << QStringList{"--pipe-owner", "a", "--pipe-owner", "b"}
                                          << QStringList{"--pipe-owner", "once"};
    // A device without an option counts as --port, so the two together are a repetition. The
    // message must name the lone argument, since the user may not know that it was read as a
    // device.
    QTest::newRow("the device alone and --port")
        << QStringList{"/dev/ttyUSB0", "--port", "/dev/ttyUSB1"}
        << QStringList{"--port", "once", "/dev/ttyUSB0"};
    QTest::newRow("--port and the device after it")
        << QStringList{"--port", "COM2", "COM3"} << QStringList{"--port", "once", "COM3"};
    // The word has already set the parity, to even as it happens, so -p is a second setting even
    // where both agree. The message quotes the word, because --parity alone stands only once on
    // the line.
    QTest::newRow("ser2net's word and the parity") << QStringList{"--baud", "9600e71", "-p", "e"}
                                                   << QStringList{"--parity", "once", "9600e71"};
    // The options are reversed here: the word is no less in conflict when it comes after the
    // single option.
    QTest::newRow("ser2net's word and the data bits")
        << QStringList{"--data", "7", "-b", "9600e71"} << QStringList{"--data", "once", "9600e71"};
    QTest::newRow("ser2net's word and the stop bits")
        << QStringList{"-b", "115200n81", "--stopbits", "1"}
        << QStringList{"--stop", "once", "115200n81"};
    // The pipe has a default name, but a headless run has none for the device, so --port is what
    // must be asked for.
    QTest::newRow("headless: no device named")
        << QStringList{"--headless", "--pipe", "vm1"} << QStringList{"--port"};
    QTest::newRow("a value for a switch")
        << QStringList{"--connect=yes"} << QStringList{"--connect"};
    QTest::newRow("headless: a bad value")
        << QStringList{"--headless", "--baud", "0"} << QStringList{"--baud", "0"};
    // Headless, an unknown option is an error, where the window only lists it as ignored. A
    // service would otherwise run on with a mistyped option and nobody to notice.
    QTest::newRow("headless: an unknown option")
        << QStringList{"--headless", "--bogus"} << QStringList{"unknown", "--bogus"};
    QTest::newRow("headless: a stray argument after the device")
        << QStringList{"--headless", "/dev/ttyUSB0", "stray"} << QStringList{"unknown", "stray"};
    // Only the window has a use for Qt's own options; headless they are as unknown as any other.
    QTest::newRow("headless: a Qt option")
        << QStringList{"--headless", "/dev/ttyUSB0", "-platform", "offscreen"}
        << QStringList{"unknown", "platform"};
    // The window ignores unknown arguments, but not a bad value beside them.
    QTest::newRow("window: a bad value beside an unknown option")
        << QStringList{"--bogus", "--data", "9"} << QStringList{"--data", "9"};
    QTest::newRow("a log file named empty") << QStringList{"--log", ""} << QStringList{"--log"};
    QTest::newRow("a log file twice")
        << QStringList{"--log", "a", "--log", "b"} << QStringList{"--log", "once"};
    QTest::newRow("a log path longer than the system takes")
        << QStringList{"--log", "/" + QString(10000, QLatin1Char('l'))} << QStringList{"--log"};
    // Installing is held to the rules of a headless run, so a device, known options and good
    // values are needed at once and not only when the service first starts.
    QTest::newRow("installing a service without a device")
        << QStringList{"--install-service", "vm1", "--pipe", "vm1"} << QStringList{"--port"};
    QTest::newRow("installing a service with an unknown option")
        << QStringList{"--install-service", "vm1", "COM3", "--bogus"}
        << QStringList{"unknown", "--bogus"};
    QTest::newRow("installing a service with a bad value")
        << QStringList{"--install-service", "vm1", "COM3", "-b", "0"} << QStringList{"--baud", "0"};
    // One name for each way to fail: a blank, a backslash, a slash, a quotation mark, nothing at
    // all, 65 characters, a line break and a letter beyond ASCII. The row's own name goes through
    // printable(), so that a line break does not tear the test's output apart.
    for (const QString &name :
         {QStringLiteral("vm 1"), QStringLiteral("a\\b"), QStringLiteral("a/b"),
          QStringLiteral("vm\"1"), QString(), QString(65, QLatin1Char('v')),
          QStringLiteral("vm\n1"), QStringLiteral("vm\u00e9")})
        QTest::addRow("a service name of %s", qPrintable(SystemText::printable(name)))
            << QStringList{"--install-service", name, "COM3"}
            << QStringList{"--install-service", "no service name"};
    QTest::newRow("removing a service: a name that is none")
        << QStringList{"--remove-service", "a b"} << QStringList{"--remove-service", "a b"};
    QTest::newRow("installing and removing at once")
        << QStringList{"--install-service", "a", "COM3", "--remove-service", "b"}
        << QStringList{"not both"};
    QTest::newRow("installing a service twice")
        << QStringList{"--install-service", "a", "COM3", "--install-service", "b"}
        << QStringList{"--install-service", "once"};
    // Removing needs the name and nothing else. A bridge's option beside it is refused rather than
    // passed over, as it suggests that something else was meant.
    QTest::newRow("removing a service, with a bridge's option")
        << QStringList{"--remove-service", "vm1", "--port", "COM3"}
        << QStringList{"--remove-service", "no other option"};
    QTest::newRow("removing a service, with a device")
        << QStringList{"--remove-service", "vm1", "COM3"} << QStringList{"no other option"};
    QTest::newRow("removing a service, with an unknown option")
        << QStringList{"--remove-service", "vm1", "--bogus"} << QStringList{"no other option"};
    QTest::newRow("an account without installing")
        << QStringList{"--service-account", "LocalSystem"}
        << QStringList{"--service-account", "--install-service"};
    // Ordinary accounts and near misses of those that logAndService takes: SYSTEMX only begins
    // like a built-in name, "NT SERVICE\" lacks the service and "$" the account before it. The
    // message has to say where an account with a password is set instead.
    for (const QString &account :
         {QStringLiteral("alice"), QStringLiteral("CORP\\alice"),
          QStringLiteral(".\\Administrator"), QStringLiteral("NT AUTHORITY\\SYSTEMX"),
          QStringLiteral("NT SERVICE\\"), QStringLiteral("$"), QStringLiteral("NT SERVICE\\vm\n1")})
        QTest::addRow("an account with a password: %s", qPrintable(SystemText::printable(account)))
            << QStringList{"--install-service", "vm1", "COM3", "--service-account", account}
            << QStringList{"--service-account", "password", "services.msc"};
}

// Checks the kind of outcome first, then the form of the message, then the fragments of the row.
void TestOptions::badValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, words);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QCOMPARE(options.outcome, Options::Outcome::Error);
    // No character below the blank may be in the message. That rules out line breaks, so it also
    // proves that the message is a single line.
    for (const QChar c : options.message)
        QVERIFY2(c.unicode() >= ' ', qPrintable(options.message));
    // In any case, because a word such as "missing" or "unknown" may stand at the start of a
    // sentence with a capital.
    for (const QString &word : words)
        QVERIFY2(options.message.contains(word, Qt::CaseInsensitive), qPrintable(options.message));
}

// Of two problems the one said is the first in the help's order, wherever each stands on the line,
// and the other is not named.
void TestOptions::firstProblemIsSaid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("notSaid");

    // The line has --data first, but in the help --baud comes before it, so the rate is what is
    // reported.
    QTest::newRow("two bad values, the later one first on the line")
        << QStringList{"--data", "9", "--baud", "0"} << QStringList{"--baud", "0"} << "--data";
    QTest::newRow("a bad pipe name and an empty device")
        << QStringList{"--pipe", "", "--port", ""} << QStringList{"--pipe", "no pipe name"}
        << "--port";
    // A value that is bad by itself comes before two options that do not go together, though both
    // of the latter stand first on the line.
    QTest::newRow("a bad rate and RTS with hardware flow control")
        << QStringList{"--rts", "on", "--flow", "hardware", "-b", "0"} << QStringList{"--baud", "0"}
        << "--rts";
    // "--trace" is also the beginning of "--trace-append", so this one text rules out a mention of
    // either.
    QTest::newRow("an empty device and --trace-append without --trace")
        << QStringList{"--headless", "--trace-append", "--port", ""}
        << QStringList{"--port", "missing"} << "--trace";
    QTest::newRow("a bad rate and a bad service name")
        << QStringList{"--install-service", "x y", "COM3", "-b", "0"} << QStringList{"--baud", "0"}
        << "--install-service";
    // Removing takes no other option at all: that is said before what is wrong with one.
    QTest::newRow("removing a service, with a bad value")
        << QStringList{"--remove-service", "vm1", "--baud", "0"}
        << QStringList{"--remove-service", "no other option"} << "--baud";
}

// Parses each line once and expects the one problem in the message and no trace of the other. A
// message that listed both would fail at the last check.
void TestOptions::firstProblemIsSaid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, words);
    QFETCH(QString, notSaid);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QCOMPARE(options.outcome, Options::Outcome::Error);
    for (const QString &word : words)
        QVERIFY2(options.message.contains(word, Qt::CaseInsensitive), qPrintable(options.message));
    // Matches the option's exact spelling, unlike the words above.
    QVERIFY2(!options.message.contains(notSaid), qPrintable(options.message));
}

// Rows for the real program. Those that name neither @pipe nor @port get a working server and
// device from withSides(), so that the option under test is the only reason left to refuse them.
void TestOptions::programRefusesBeforeTouchingAnything_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // What standard output must hold; empty where it must be empty.
    QTest::addColumn<QStringList>("output");

    const QStringList nothing;
    QTest::newRow("rate 0") << QStringList{"--baud", "0"} << UsageExitCode << nothing;
    QTest::newRow("unknown parity") << QStringList{"--parity", "weird"} << UsageExitCode << nothing;
    QTest::newRow("9 data bits") << QStringList{"--data", "9"} << UsageExitCode << nothing;
    QTest::newRow("rate missing") << QStringList{"--baud"} << UsageExitCode << nothing;
    QTest::newRow("connect with rate 0")
        << QStringList{"--connect", "--baud", "0"} << UsageExitCode << nothing;
    QTest::newRow("headless: rate 0")
        << QStringList{"--headless", "--reconnect", "--baud", "0"} << UsageExitCode << nothing;
    QTest::newRow("headless: an unknown option")
        << QStringList{"--headless", "--bogus"} << UsageExitCode << nothing;
    QTest::newRow("an option given twice")
        << QStringList{"--baud", "115200", "--baud", "57600"} << UsageExitCode << nothing;
    QTest::newRow("headless: an option given twice")
        << QStringList{"--headless", "--baud", "115200", "--baud", "57600"} << UsageExitCode
        << nothing;
    // Rows that name the sides themselves: @pipe and @port stand for the server and the device.
    QTest::newRow("headless: no device named")
        << QStringList{"--headless", "--pipe", "@pipe"} << UsageExitCode << nothing;
    QTest::newRow("headless: a pipe name Windows refuses")
        << QStringList{"--headless", "--port", "@port", "--pipe", FullPrefix + "a\\b"}
        << UsageExitCode << nothing;
    QTest::newRow("headless: a pipe name with a line break")
        << QStringList{"--headless", "--reconnect", "--port", "@port", "--pipe", "vm\n1"}
        << UsageExitCode << nothing;
    QTest::newRow("headless: a device path longer than the system takes")
        << QStringList{"--headless", "--pipe", "@pipe", "--port",
                       "/" + QString(10000, QLatin1Char('d'))}
        << UsageExitCode << nothing;
    // Both name the same device, and it is refused all the same: the second mention is the
    // mistake, not a difference.
    QTest::newRow("headless: the device alone and --port")
        << QStringList{"--headless", "--pipe", "@pipe", "@port", "--port", "@port"} << UsageExitCode
        << nothing;
    QTest::newRow("headless: a stray argument after the device")
        << QStringList{"--headless", "--pipe", "@pipe", "@port", "stray"} << UsageExitCode
        << nothing;
    QTest::newRow("headless: the rate by two names")
        << QStringList{"--headless", "-b", "115200", "--baudrate", "57600"} << UsageExitCode
        << nothing;
    QTest::newRow("headless: ser2net's word and the parity")
        << QStringList{"--headless", "-b", "9600e71", "-p", "odd"} << UsageExitCode << nothing;
    QTest::newRow("headless: ser2net's word with 9 data bits")
        << QStringList{"--headless", "--reconnect", "-b", "9600e91"} << UsageExitCode << nothing;
    // Looked up before anything is opened: a service that retries would find it at every try.
    QTest::newRow("headless: a pipe owner that does not exist")
        << QStringList{"--headless", "--pipe-owner", "no-such-user-tarvik"} << UsageExitCode
        << nothing;
    // The name is well formed, so Options::parse has nothing against it; only a look into the
    // system's groups shows that it does not exist.
    QTest::newRow("headless: a socket group that does not exist")
        << QStringList{"--headless", "--listen", "--socket-group", "no-such-group-tarvik"}
        << UsageExitCode << nothing;
    QTest::newRow("a pipe owner that does not exist")
        << QStringList{"--connect", "--pipe-owner", "no-such-user-tarvik"} << UsageExitCode
        << nothing;
    QTest::newRow("headless: a pipe owner with a line break")
        << QStringList{"--headless", "--pipe-owner", "qemu\nroot"} << UsageExitCode << nothing;
    QTest::newRow("headless: a relative socket path longer than the system takes")
        << QStringList{"--headless", "--port", "@port", "--pipe",
                       "./" + QString(300, QLatin1Char('s'))}
        << UsageExitCode << nothing;
    // "/tmp/" and 120 letters make 125 bytes, where an address holds 107.
    QTest::newRow("headless: serving at a path longer than a socket's address holds")
        << QStringList{"--headless", "--listen", "--port",
                       "@port",      "--pipe",   "/tmp/" + QString(120, QLatin1Char('v'))}
        << UsageExitCode << nothing;
    QTest::newRow("headless: DTR neither on nor off")
        << QStringList{"--headless", "--dtr", "low"} << UsageExitCode << nothing;
    QTest::newRow("headless: RTS with hardware flow control")
        << QStringList{"--headless", "--reconnect", "--flow", "hardware", "--rts", "off"}
        << UsageExitCode << nothing;
    QTest::newRow("headless: a break of 0 ms")
        << QStringList{"--headless", "--break-ms", "0"} << UsageExitCode << nothing;
    // The path is valid as text, so the refusal comes from the attempt to use it. The directory
    // must not exist on the machine that runs the test.
    QTest::newRow("headless: a log file where no directory is")
        << QStringList{"--headless", "--log", "/nonexistent-tarvik/vm1.log"} << UsageExitCode
        << nothing;
    QTest::newRow("installing a Windows service")
        << QStringList{"--install-service", "vm1"} << UsageExitCode << nothing;
    QTest::newRow("started as a Windows service")
        << QStringList{"--service", "--headless"} << UsageExitCode << nothing;
    // Qt would abort looking for one; the line says where to go instead.
    QTest::newRow("the window without a display") << QStringList{} << UsageExitCode << nothing;
    // Names @pipe but no device, which the window does not ask for. The platform comes from the
    // command line, as withoutDisplay() has taken the variable for it away.
    QTest::newRow("the window on a platform that does not exist")
        << QStringList{"-platform", "nosuch", "--pipe", "@pipe"} << UsageExitCode << nothing;
    // Status 0 tells the help apart from a refusal, and its text has to be on standard output,
    // with nothing on standard error.
    QTest::newRow("help") << QStringList{"--help"} << 0
                          << QStringList{"--port", "--headless", "--reconnect", "[DEVICE]"};
    QTest::newRow("help, short") << QStringList{"-h"} << 0 << QStringList{"--port", "-b, --baud"};
    // The two literals are joined by the compiler, so TARVIK_VERSION has to be a macro that is
    // itself a string literal.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QStringList{QStringLiteral("tarvik " TARVIK_VERSION)};
}

// The real program, with a listening server and a device at hand and no display at all: a bad
// value is said in one line and nothing is opened, and neither is anything for help or version.
void TestOptions::programRefusesBeforeTouchingAnything()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);

    // Listens before the program starts, so that one that wrongly went on would find the pipe open
    // and be counted as a client.
    PipeServer server;
    QVERIFY(server.listen());
    PseudoTerminal device(QStringLiteral("ttyTarvik"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    // Made after the terminal, whose own opening of the device must not be counted, and before the
    // program, whose first touch must be. inotify does not tell who opened a file, so nothing here
    // may open the device until touches() has been read.
    TouchWatch watch(device.slavePath());
    QVERIFY(watch.isValid());

    QProcess tarvik;
    // Without a display even the rows for the window can run anywhere, and they end by themselves
    // instead of leaving a window open.
    tarvik.setProcessEnvironment(withoutDisplay());
    tarvik.start(QStringLiteral(TARVIK_BINARY),
                 withSides(arguments, server.path(), device.aliasPath()));
    // A program that took the value would run on, with both sides open: it is looked at first.
    const bool finished = tarvik.waitForFinished(ProcessTimeoutMs);
    // Ended as a service is, so that it takes its lock file along and leaves none to the next row.
    tarvik.terminate();
    // For a program that has already ended, waitForFinished() returns false at once and kill()
    // does nothing, so the usual case runs straight through. Only one that did not heed SIGTERM is
    // really killed.
    if (!tarvik.waitForFinished(ProcessTimeoutMs))
        tarvik.kill();
    // Lets a killed program be reaped, so that it no longer holds the device when the checks and
    // the next row follow.
    tarvik.waitForFinished();
    // Checked before the exit status: if the program ran on, what it opened tells more than the
    // fact that it did not end.
    QCOMPARE(server.clientCount(), 0);
    QCOMPARE(watch.touches(), QStringList());

    const QByteArray errors = tarvik.readAllStandardError();
    const QString standardOutput = QString::fromLocal8Bit(tarvik.readAllStandardOutput());
    // Whether it ended by itself was noted before terminate() was called; the process state at
    // this point would no longer tell.
    QVERIFY2(finished, errors.constData());
    // The exit code means something only after a normal exit, so this has to come before it is
    // compared.
    QCOMPARE(tarvik.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tarvik.exitCode() == exitCode, errors.constData());
    // One line on standard error for a refusal and none at all for help or version, so that a
    // script can rely on either stream.
    QCOMPARE(lines(errors).size(), exitCode == UsageExitCode ? 1 : 0);
    if (exitCode == UsageExitCode)
        QVERIFY2(errors.startsWith("tarvik: "), errors.constData());
    // Compares only whether there is any output: a refusal must leave standard output empty, and
    // help or version must not.
    QCOMPARE(standardOutput.isEmpty(), output.isEmpty());
    for (const QString &word : output)
        QVERIFY2(standardOutput.contains(word), qPrintable(standardOutput));
}

// A service started with the spellings of other tools runs the device at the line they name, and
// finds a socket by a path taken from its working directory.
void TestOptions::programRunsTheLineAsSpelled_data()
{
    // The expected line is what the terminal itself reports, so these rows go all the way from the
    // spelling to the device. All of them name @port, so withSides() adds nothing of its own.
    QTest::addColumn<QStringList>("arguments");
    // Whether the program starts in the server's directory rather than the one above it, whose
    // name @dir stands for.
    QTest::addColumn<bool>("inServerDirectory");
    QTest::addColumn<PseudoTerminal::LineSettings>("line");

    QTest::newRow("tio: the device alone, -b, -s and -f")
        << QStringList{"@port", "-b", "115200", "-s", "2", "-f", "hard", "--pipe", "@pipe"} << false
        << lineOf(115200, false, 8, PAR_NONE, true, FLOW_HARDWARE);
    QTest::newRow("picocom: --baud, --databits and letters, the device last")
        << QStringList{"--baud", "57600", "--databits", "7",     "--parity", "o",
                       "--flow", "x",     "--pipe",     "@pipe", "@port"}
        << false << lineOf(57600, false, 7, PAR_ODD, false, FLOW_XONXOFF);
    QTest::newRow("tio's long names, values in capitals")
        << QStringList{"@port", "--baudrate", "19200",  "--stopbits", "2",    "--parity",
                       "EVEN",  "--flow",     "RTSCTS", "--pipe",     "@pipe"}
        << false << lineOf(19200, false, 8, PAR_EVEN, true, FLOW_HARDWARE);
    QTest::newRow("ser2net's word") << QStringList{"@port", "--pipe", "@pipe", "-b", "38400m72"}
                                    << false << lineOf(38400, false, 7, PAR_MARK, true);
    // 250000S61 is a rate outside the usual list, space parity, 6 data bits and 1 stop bit. The
    // true in lineOf() expects the terminal to have got its rate as a plain number.
    QTest::newRow("ser2net's word with a rate set as a number")
        << QStringList{"@port", "--pipe", "@pipe", "--baud", "250000S61"} << false
        << lineOf(250000, true, 6, PAR_SPACE);
    QTest::newRow("a socket in the working directory")
        << QStringList{"@port", "--pipe", "./com_1"} << true << lineOf(9600);
    // Started from the directory above the server's: with a server in /tmp/abc the argument
    // becomes abc/com_1 and the program runs in /tmp.
    QTest::newRow("a socket below the working directory")
        << QStringList{"@port", "--pipe", "@dir/com_1", "-b", "4800"} << false << lineOf(4800);
    // Started inside the server's directory, so the path goes up one level and down again into the
    // same place. Each socket row has a rate of its own, which shows that the settings came from
    // its line.
    QTest::newRow("a socket reached through ..")
        << QStringList{"--pipe", "../@dir/com_1", "@port", "-b", "2400"} << true << lineOf(2400);
}

// Starts a headless bridge for each row, waits until both sides are up, reads the terminal's
// settings and ends the program with SIGTERM. Only then are the settings compared, so a wrong one
// leaves no program behind.
void TestOptions::programRunsTheLineAsSpelled()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, inServerDirectory);
    QFETCH(PseudoTerminal::LineSettings, line);

    PipeServer server;
    QVERIFY(server.listen());
    PseudoTerminal device(QStringLiteral("ttyTarvik"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    // Replaces the marker anywhere in an argument, since @dir is one part of a path. withSides()
    // does the opposite for @pipe and @port and matches whole arguments only.
    arguments.replaceInStrings(QStringLiteral("@dir"), QDir(server.directory()).dirName());
    QProcess tarvik;
    tarvik.setProcessEnvironment(withoutDisplay());
    // Has to be set before start(), as a process takes its working directory when it is started.
    // path() of the server's directory gives the directory above it.
    tarvik.setWorkingDirectory(inServerDirectory ? server.directory()
                                                 : QFileInfo(server.directory()).path());
    tarvik.start(QStringLiteral(TARVIK_BINARY),
                 QStringList{"--headless"} +
                     withSides(arguments, server.path(), device.aliasPath()));
    // If no client comes, the program's own message is the reason for the failure. The return
    // hidden in QFAIL leaves the program to the destructor of QProcess, which kills it if it still
    // runs.
    if (!server.waitForClient(ProcessTimeoutMs))
        QFAIL(tarvik.readAllStandardError().constData());
    // A client at the pipe does not prove that the serial side is set up yet, so the rate is
    // polled until it fits.
    QTRY_COMPARE_WITH_TIMEOUT(device.lineSettings().baudRate, line.baudRate, ProcessTimeoutMs);
    // Taken once and before SIGTERM, so that what is compared belongs to the running bridge and
    // not to a port that is being closed.
    const PseudoTerminal::LineSettings settings = device.lineSettings();
    tarvik.terminate();
    // A bridge that was asked to stop must do so in time and with status 0, as the service manager
    // would otherwise take it for failed.
    QVERIFY(tarvik.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(tarvik.exitCode(), 0);
    QCOMPARE(settings.customRate, line.customRate);
    QCOMPARE(settings.twoStopBits, line.twoStopBits);
    QCOMPARE(settings.oddParity, line.oddParity);
    QCOMPARE(settings.stickParity, line.stickParity);
    QCOMPARE(settings.hardwareFlow, line.hardwareFlow);
    QCOMPARE(settings.softwareFlow, line.softwareFlow);
    // Where the terminal drops them, the port opens without them, as any adapter's would.
    if (!PseudoTerminal::keepsDataBitsAndParity())
        return;
    QCOMPARE(settings.dataBits, line.dataBits);
    QCOMPARE(settings.parity, line.parity);
}

// The entry is looked up by the long name, and the short and other names are among the words, so
// the rows also check that all names of an option share one entry.
void TestOptions::helpShowsEachDefault_data()
{
    QTest::addColumn<QString>("option");
    // What its entry must say, in any case.
    QTest::addColumn<QStringList>("words");

    QTest::newRow("rate") << "--baud"
                          << QStringList{"-b", "--baudrate", "default 9600", "115200n81"};
    QTest::newRow("data bits") << "--data" << QStringList{"-d", "--databits", "default 8"};
    QTest::newRow("parity") << "--parity" << QStringList{"-p", "default none", "mark"};
    QTest::newRow("stop bits") << "--stop" << QStringList{"-s", "--stopbits", "default 1", "1.5"};
    QTest::newRow("flow control") << "--flow"
                                  << QStringList{"-f", "rtscts", "xonxoff", "default none"};
    QTest::newRow("pipe") << "--pipe" << QStringList{"default com_1", "working directory"};
    QTest::newRow("pipe owner") << "--pipe-owner" << QStringList{"<USER>", "libvirt-qemu"};
    QTest::newRow("device") << "--port" << QStringList{"COM1", "--headless"};
    // The argument without an option has an entry of its own under the plain word "device", with
    // no dashes, and must refer to --port.
    QTest::newRow("device alone") << "device" << QStringList{"--port"};
    QTest::newRow("DTR") << "--dtr" << QStringList{"<on|off>", "default: as the system opens"};
    QTest::newRow("RTS") << "--rts" << QStringList{"<on|off>", "--flow hardware"};
    QTest::newRow("break") << "--break-ms" << QStringList{"SIGUSR2", "default 250"};
    QTest::newRow("list") << "--list" << QStringList{"--port", "opens none"};
    QTest::newRow("log file") << "--log" << QStringList{"<FILE>", "default none"};
    QTest::newRow("installing a service")
        << "--install-service"
        << QStringList{"Windows", "\"Tarvik NAME\"", "boot", "--reconnect", "administrator"};
    QTest::newRow("removing a service")
        << "--remove-service" << QStringList{"Windows", "\"Tarvik NAME\"", "administrator"};
    QTest::newRow("the service's account")
        << "--service-account"
        << QStringList{"password", "LocalService", "NT SERVICE", "default LocalSystem"};
}

// Asks the built program and not the parser, so the text is the one that a user gets to see.
void TestOptions::helpShowsEachDefault()
{
    QFETCH(QString, option);
    QFETCH(QStringList, words);

    QProcess tarvik;
    tarvik.setProcessEnvironment(withoutDisplay());
    tarvik.start(QStringLiteral(TARVIK_BINARY), {QStringLiteral("--help")});
    QVERIFY(tarvik.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(tarvik.exitCode(), 0);
    const QString entry = helpEntry(QString::fromLocal8Bit(tarvik.readAllStandardOutput()), option);
    // An entry that was not found is reported by the option's name; otherwise the first word would
    // fail with an empty text that explains nothing.
    QVERIFY2(!entry.isEmpty(), qPrintable(option));
    for (const QString &word : words)
        QVERIFY2(entry.contains(word, Qt::CaseInsensitive), qPrintable(entry));
}

// Only the Windows service manager passes it, with the command that --install-service stored.
void TestOptions::helpLeavesOutTheServiceManagersOption()
{
    QProcess tarvik;
    tarvik.setProcessEnvironment(withoutDisplay());
    tarvik.start(QStringLiteral(TARVIK_BINARY), {QStringLiteral("--help")});
    QVERIFY(tarvik.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(tarvik.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(tarvik.readAllStandardOutput());
    // Guards the check that follows: with an empty help, or one laid out in a way helpEntry()
    // cannot read, --service would be missing too and the test would pass for the wrong reason.
    QVERIFY2(!helpEntry(help, QStringLiteral("--install-service")).isEmpty(), qPrintable(help));
    // Works because helpEntry() compares whole names: --service-account has an entry and does not
    // count as --service.
    QCOMPARE(helpEntry(help, QStringLiteral("--service")), QString());
}

// On Linux the headless program has no window: its help must not offer one, and names the program
// that has it.
void TestOptions::helpSaysWhetherThereIsAWindow_data()
{
    // The two programs share the options but not the window. The phrases of the window that the
    // first must show are among those that the second must not.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");

    QTest::newRow("tarvik") << QStringLiteral(TARVIK_BINARY)
                            << QStringList{"opens its window", "--monitor The window",
                                           "--connect Open both sides",
                                           "Default COM1 in the window"}
                            << QStringList{};
    QTest::newRow("tarvik-cli") << QStringLiteral(TARVIK_CLI_BINARY)
                                << QStringList{"Usage: tarvik-cli", "--headless with --port",
                                               "window is tarvik", "--headless needs it"}
                                << QStringList{"opens its window", "--monitor The window",
                                               "--connect Open both sides", "in the window",
                                               "The window shows"};
}

void TestOptions::helpSaysWhetherThereIsAWindow()
{
    QFETCH(QString, program);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);

    QProcess tarvik;
    tarvik.setProcessEnvironment(withoutDisplay());
    tarvik.start(program, {QStringLiteral("--help")});
    QVERIFY(tarvik.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(tarvik.exitCode(), 0);
    // All white space becomes single blanks, so a phrase is found across a line break and across
    // the gap between an option and its text: "--connect" and "Open both sides" stand side by
    // side. helpEntry() could not read this form, but whole phrases are all that is looked for
    // here.
    const QString help = QString::fromLocal8Bit(tarvik.readAllStandardOutput()).simplified();
    for (const QString &words : said)
        QVERIFY2(help.contains(words), qPrintable(words + QStringLiteral(" not in: ") + help));
    // The message quotes the phrase as well as the help, because the text alone would not show
    // which of the phrases was too many.
    for (const QString &words : unsaid)
        QVERIFY2(!help.contains(words), qPrintable(words + QStringLiteral(" in: ") + help));
}

// Each message has to lead on to tarvik@NAME, which does the same job on Linux, and not merely
// refuse.
void TestOptions::windowsServicesAreWindowsOnly_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the one line must say.
    QTest::addColumn<QStringList>("words");

    QTest::newRow("installing") << QStringList{"--install-service", "vm1", "--port", "/dev/ttyUSB0"}
                                << QStringList{"--install-service", "Windows only", "tarvik@NAME"};
    QTest::newRow("removing") << QStringList{"--remove-service", "vm1"}
                              << QStringList{"--remove-service", "Windows only", "tarvik@NAME"};
    QTest::newRow("started as a service")
        << QStringList{"--service", "--headless", "--port", "/dev/ttyUSB0"}
        << QStringList{"--service", "Windows service manager", "tarvik@NAME"};
    // A bad option is said first, as anywhere else.
    QTest::newRow("installing, with a bad value")
        << QStringList{"--install-service", "vm1", "--port", "/dev/ttyUSB0", "--baud", "0"}
        << QStringList{"--baud", "0"};
}

// On Linux the systemd unit starts a bridge at boot; the line says so, with status 2.
void TestOptions::windowsServicesAreWindowsOnly()
{
    // Options::parse accepts the lines for installing and removing, so what is tested here is the
    // refusal that the program adds after it. No server or terminal is needed, since the program
    // has to stop before it would use either.
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, words);

    QProcess tarvik;
    tarvik.setProcessEnvironment(withoutDisplay());
    tarvik.start(QStringLiteral(TARVIK_BINARY), arguments);
    QVERIFY(tarvik.waitForFinished(ProcessTimeoutMs));
    const QString errors = QString::fromLocal8Bit(tarvik.readAllStandardError());
    // The usage status and not a general failure: the same command would fail again however often
    // it is repeated.
    QCOMPARE(tarvik.exitCode(), UsageExitCode);
    QCOMPARE(lines(errors.toLocal8Bit()).size(), 1);
    for (const QString &word : words)
        QVERIFY2(errors.contains(word), qPrintable(errors));
    QVERIFY(tarvik.readAllStandardOutput().isEmpty());
}

// A main without a graphical interface: it makes a QCoreApplication, which the application name
// set above and the waits with an event loop rely on, and needs no display. The .moc file is
// included at the end because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
