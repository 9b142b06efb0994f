#include "options.h"
#include "pipeserver.h"
#include "pseudoterminal.h"
#include "uucplock.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Options::Outcome)
Q_DECLARE_METATYPE(PortSettings)

namespace {

// What the options turn on besides the settings, as flags of one column.
enum Mode { Window = 0, Connect = 1, Reconnect = 2, Headless = 4 };

const QString DefaultPipe = QStringLiteral("\\\\.\\pipe\\com_1");
const QString FullPrefix = QStringLiteral("\\\\.\\pipe\\");
constexpr int UsageExitCode = 2;
constexpr int ProcessTimeoutMs = 15000;

PortSettings settingsOf(qint32 baudRate = BAUD9600, qint32 customRate = 0, qint32 dataBits = DATA_8,
                        qint32 parity = PAR_NONE, qint32 stopBits = STOP_1, qint32 flow = FLOW_OFF)
{
    PortSettings settings = {baudRate, dataBits, parity, stopBits, flow, 10};
    settings.CustomBaudRate = customRate;
    return settings;
}

// What is done to a device from the moment this is made, whoever does it: the device opened, and
// its lock file made in a lock directory. A lock file that a dead program left is no sign.
class TouchWatch
{
public:
    explicit TouchWatch(const QString &device)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , lockName(QFile::encodeName(QFileInfo(UucpLock::pathFor(device)).fileName()))
    {
        valid = fd >= 0 && watch(device, IN_OPEN);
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
    TouchWatch(const TouchWatch &) = delete;
    TouchWatch &operator=(const TouchWatch &) = delete;

    bool isValid() const { return valid; }
    QStringList touches()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        while ((size = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_OPEN)
                    seen << QStringLiteral("opened");
                else if (event->len > 0 && lockName == event->name)
                    seen << QStringLiteral("locked");
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    bool watch(const QString &path, uint32_t events)
    {
        return ::inotify_add_watch(fd, QFile::encodeName(path).constData(), events) >= 0;
    }

    int fd;
    QByteArray lockName;
    bool valid = false;
    QStringList seen;
};

QStringList lines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The arguments of a row, with both sides named where the row does not name them itself.
QStringList withSides(QStringList arguments, const QString &pipe, const QString &port)
{
    if (!arguments.contains(QStringLiteral("@pipe")) && !arguments.contains(QStringLiteral("@port")))
        arguments = QStringList{"--pipe", "@pipe", "--port", "@port"} + arguments;
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@pipe$")), pipe);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@port$")), port);
    return arguments;
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goodValues_data();
    void goodValues();
    void badValues_data();
    void badValues();
    void programRefusesBeforeTouchingAnything_data();
    void programRefusesBeforeTouchingAnything();
};

// As main() names the program, so that the help and the version read as they do for a user.
void TestOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));
}

void TestOptions::goodValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<bool>("setsSerial");
    QTest::addColumn<QString>("pipe");
    QTest::addColumn<int>("modes");
    QTest::addColumn<QStringList>("ignored");

    const PortSettings defaults = settingsOf();
    QTest::newRow("nothing: the window as ever")
        << QStringList{} << "" << defaults << false << DefaultPipe << int(Window) << QStringList{};
    QTest::newRow("a plain pipe name") << QStringList{"--pipe", "vm2"} << "" << defaults << false
                                       << FullPrefix + "vm2" << int(Window) << QStringList{};
    QTest::newRow("a full pipe name")
        << QStringList{"--pipe", FullPrefix + "vm2"} << "" << defaults << false
        << FullPrefix + "vm2" << int(Window) << QStringList{};
    QTest::newRow("a socket path") << QStringList{"--pipe", "/run/vm/serial0"} << "" << defaults
                                   << false << "/run/vm/serial0" << int(Window) << QStringList{};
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
    QTest::newRow("the highest rate")
        << QStringList{"--baud", "2147483647"} << "" << settingsOf(BAUD9600, 2147483647) << true
        << DefaultPipe << int(Window) << QStringList{};
    for (int bits = 5; bits <= 8; ++bits)
        QTest::addRow("%d data bits", bits) << QStringList{"--data", QString::number(bits)} << ""
                                            << settingsOf(BAUD9600, 0, DATA_5 + bits - 5) << true
                                            << DefaultPipe << int(Window) << QStringList{};
    const QStringList parities = {"none", "odd", "even", "mark", "space"};
    for (int parity = PAR_NONE; parity <= PAR_SPACE; ++parity)
        QTest::addRow("parity %s", qPrintable(parities[parity]))
            << QStringList{"--parity", parities[parity]} << ""
            << settingsOf(BAUD9600, 0, DATA_8, parity) << true << DefaultPipe << int(Window)
            << QStringList{};
    const QStringList stopBits = {"1", "1.5", "2"};
    for (int stop = STOP_1; stop <= STOP_2; ++stop)
        QTest::addRow("%s stop bits", qPrintable(stopBits[stop]))
            << QStringList{"--stop", stopBits[stop]} << ""
            << settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, stop) << true << DefaultPipe << int(Window)
            << QStringList{};
    // No flow control is what the window uses anyway: nothing of the serial side is set.
    const QStringList flows = {"none", "hardware", "software"};
    for (int flow = FLOW_OFF; flow <= FLOW_XONXOFF; ++flow)
        QTest::addRow("flow control %s", qPrintable(flows[flow]))
            << QStringList{"--flow", flows[flow]} << ""
            << settingsOf(BAUD9600, 0, DATA_8, PAR_NONE, STOP_1, flow) << (flow != FLOW_OFF)
            << DefaultPipe << int(Window) << QStringList{};
    QTest::newRow("connect") << QStringList{"--connect"} << "" << defaults << false << DefaultPipe
                             << int(Connect) << QStringList{};
    QTest::newRow("reconnect") << QStringList{"--reconnect"} << "" << defaults << false
                               << DefaultPipe << int(Reconnect) << QStringList{};
    QTest::newRow("headless connects")
        << QStringList{"--headless", "--port", "COM2"} << "COM2" << defaults << true << DefaultPipe
        << int(Connect | Headless) << QStringList{};
    // Windows takes both in a pipe's name, and so must the Linux socket beside it.
    QTest::newRow("a pipe name with a space") << QStringList{"--pipe", "vm 1"} << "" << defaults
                                              << false << FullPrefix + "vm 1" << int(Window)
                                              << QStringList{};
    QTest::newRow("a pipe name beyond ASCII")
        << QStringList{"--pipe", QStringLiteral("vm1\u00e9")} << "" << defaults << false
        << FullPrefix + QStringLiteral("vm1\u00e9") << int(Window) << QStringList{};
    QTest::newRow("everything at once")
        << QStringList{"--headless", "--reconnect", "--pipe", "vm3",     "--port",   "COM3",
                       "--baud",     "921600",      "--data", "7",       "--parity", "even",
                       "--stop",     "2",           "--flow", "hardware"}
        << "COM3" << settingsOf(BAUD9600, 921600, DATA_7, PAR_EVEN, STOP_2, FLOW_HARDWARE) << true
        << FullPrefix + "vm3" << int(Connect | Reconnect | Headless) << QStringList{};
    // The window has always started whatever else it was given.
    QTest::newRow("the window ignores what it does not know")
        << QStringList{"--bogus", "--baud", "921600", "stray", "-z"} << ""
        << settingsOf(BAUD9600, 921600) << true << DefaultPipe << int(Window)
        << QStringList{"--bogus", "-z", "stray"};
}

void TestOptions::goodValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, port);
    QFETCH(PortSettings, settings);
    QFETCH(bool, setsSerial);
    QFETCH(QString, pipe);
    QFETCH(int, modes);
    QFETCH(QStringList, ignored);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    QCOMPARE(options.port, port);
    const PortSettings parsed = options.portSettings();
    QCOMPARE(parsed.BaudRate, settings.BaudRate);
    QCOMPARE(parsed.CustomBaudRate, settings.CustomBaudRate);
    QCOMPARE(parsed.DataBits, settings.DataBits);
    QCOMPARE(parsed.Parity, settings.Parity);
    QCOMPARE(parsed.StopBits, settings.StopBits);
    QCOMPARE(parsed.FlowControl, settings.FlowControl);
    QCOMPARE(options.setsSerial(), setsSerial);
    QCOMPARE(options.fullPipeName(), pipe);
    QCOMPARE(options.connect, bool(modes & Connect));
    QCOMPARE(options.reconnect, bool(modes & Reconnect));
    QCOMPARE(options.headless, bool(modes & Headless));
    QCOMPARE(options.ignored, ignored);
}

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
    QTest::newRow("rate beyond 32 bits")
        << QStringList{"--baud", "4294967296"} << QStringList{"--baud", "4294967296"};
    QTest::newRow("rate missing") << QStringList{"--baud"} << QStringList{"missing", "--baud"};
    QTest::newRow("4 data bits") << QStringList{"--data", "4"} << QStringList{"--data", "4"};
    QTest::newRow("9 data bits") << QStringList{"--data", "9"} << QStringList{"--data", "9"};
    QTest::newRow("unknown parity")
        << QStringList{"--parity", "weird"} << QStringList{"--parity", "weird", "mark", "space"};
    QTest::newRow("3 stop bits") << QStringList{"--stop", "3"} << QStringList{"--stop", "1.5"};
    QTest::newRow("stop bits with a comma")
        << QStringList{"--stop", "1,5"} << QStringList{"--stop", "1,5"};
    QTest::newRow("unknown flow control")
        << QStringList{"--flow", "rtscts"} << QStringList{"--flow", "rtscts", "hardware"};
    QTest::newRow("empty device") << QStringList{"--port", ""} << QStringList{"--port"};
    QTest::newRow("empty pipe name") << QStringList{"--pipe", ""} << QStringList{"--pipe"};
    QTest::newRow("pipe name with a slash")
        << QStringList{"--pipe", "a/b"} << QStringList{"--pipe", "a/b"};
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
    QTest::newRow("pipe name beyond 256 characters with the prefix")
        << QStringList{"--pipe", QString(248, QLatin1Char('p'))} << QStringList{"--pipe", "256"};
    QTest::newRow("device path longer than the system takes")
        << QStringList{"--port", "/" + QString(10000, QLatin1Char('d'))}
        << QStringList{"--port", "longer than the system takes"};
    QTest::newRow("a name in the device path longer than the system takes")
        << QStringList{"--port", "/dev/" + QString(300, QLatin1Char('d'))}
        << QStringList{"--port", "longer than the system takes"};
    QTest::newRow("socket path longer than the system takes")
        << QStringList{"--pipe", "/" + QString(5000, QLatin1Char('s'))}
        << QStringList{"--pipe", "longer than the system takes"};
    QTest::newRow("an option given twice")
        << QStringList{"--baud", "115200", "--baud", "57600"} << QStringList{"--baud", "once"};
    QTest::newRow("a switch given twice")
        << QStringList{"--connect", "--connect"} << QStringList{"--connect", "once"};
    QTest::newRow("headless: no device named")
        << QStringList{"--headless", "--pipe", "vm1"} << QStringList{"--port"};
    QTest::newRow("a value for a switch")
        << QStringList{"--connect=yes"} << QStringList{"--connect"};
    QTest::newRow("headless: a bad value")
        << QStringList{"--headless", "--baud", "0"} << QStringList{"--baud", "0"};
    QTest::newRow("headless: an unknown option")
        << QStringList{"--headless", "--bogus"} << QStringList{"unknown", "--bogus"};
    QTest::newRow("headless: a stray argument")
        << QStringList{"--headless", "stray"} << QStringList{"unknown", "stray"};
    // The window ignores unknown arguments, but not a bad value beside them.
    QTest::newRow("window: a bad value beside an unknown option")
        << QStringList{"--bogus", "--data", "9"} << QStringList{"--data", "9"};
}

void TestOptions::badValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, words);

    const Options options = Options::parse(QStringList{"tarvik"} + arguments);
    QCOMPARE(options.outcome, Options::Outcome::Error);
    for (const QChar c : options.message)
        QVERIFY2(c.unicode() >= ' ', qPrintable(options.message));
    for (const QString &word : words)
        QVERIFY2(options.message.contains(word, Qt::CaseInsensitive), qPrintable(options.message));
}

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
        << QStringList{"--headless", "--pipe", "@pipe", "--port", "/" + QString(10000, QLatin1Char('d'))}
        << UsageExitCode << nothing;
    // Qt would abort looking for one; the line says where to go instead.
    QTest::newRow("the window without a display") << QStringList{} << UsageExitCode << nothing;
    QTest::newRow("help") << QStringList{"--help"} << 0
                          << QStringList{"--port", "--headless", "--reconnect"};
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

    PipeServer server;
    QVERIFY(server.listen());
    PseudoTerminal device(QStringLiteral("ttyTarvik"));
    QVERIFY2(device.isOpen(), qPrintable(device.errorString()));
    TouchWatch watch(device.slavePath());
    QVERIFY(watch.isValid());

    QProcess tarvik;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(display));
    tarvik.setProcessEnvironment(environment);
    tarvik.start(QStringLiteral(TARVIK_BINARY),
                 withSides(arguments, server.path(), device.aliasPath()));
    // A program that took the value would run on, with both sides open: it is looked at first.
    const bool finished = tarvik.waitForFinished(ProcessTimeoutMs);
    // Ended as a service is, so that it takes its lock file along and leaves none to the next row.
    tarvik.terminate();
    if (!tarvik.waitForFinished(ProcessTimeoutMs))
        tarvik.kill();
    tarvik.waitForFinished();
    QCOMPARE(server.clientCount(), 0);
    QCOMPARE(watch.touches(), QStringList());

    const QByteArray errors = tarvik.readAllStandardError();
    const QString standardOutput = QString::fromLocal8Bit(tarvik.readAllStandardOutput());
    QVERIFY2(finished, errors.constData());
    QCOMPARE(tarvik.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tarvik.exitCode() == exitCode, errors.constData());
    QCOMPARE(lines(errors).size(), exitCode == UsageExitCode ? 1 : 0);
    if (exitCode == UsageExitCode)
        QVERIFY2(errors.startsWith("tarvik: "), errors.constData());
    QCOMPARE(standardOutput.isEmpty(), output.isEmpty());
    for (const QString &word : output)
        QVERIFY2(standardOutput.contains(word), qPrintable(standardOutput));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
