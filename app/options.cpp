#include "options.h"
#include "baudrates.h"
#include "mainwindow.h"
#include "pipesocket.h"
#include "systempath.h"
#include "systemtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

const QString PipePrefix = QStringLiteral("\\\\.\\pipe\\");
const QStringList Parities = {"none", "odd", "even", "mark", "space"};
const QStringList StopBits = {"1", "1.5", "2"};
const QStringList FlowControls = {"none", "hardware", "software"};
constexpr int FewestDataBits = 5;
constexpr qsizetype MaxPipeNameLength = 256;
constexpr int MostDataBits = 8;

QList<QCommandLineOption> optionList()
{
    return {
        {"pipe",
         "The pipe to connect: NAME (\\\\.\\pipe\\NAME; on Linux NAME in $TMPDIR), a "
         "full \\\\.\\pipe\\ name, or on Linux the absolute path of a socket.",
         "NAME"},
        {"port", "The serial device: COMn, or a device path such as /dev/ttyUSB0.", "DEVICE"},
        {"baud", "The line rate in bit/s, any positive whole number.", "N"},
        {"data", "Data bits: 5, 6, 7 or 8.", "BITS"},
        {"parity", "Parity: none, odd, even, mark or space.", "PARITY"},
        {"stop", "Stop bits: 1, 1.5 or 2.", "BITS"},
        {"flow", "Flow control: none, hardware (RTS/CTS) or software (XON/XOFF).", "FLOW"},
        {"connect", "Open both sides at start."},
        {"reconnect",
         "While the pipe is not served or the device is gone, try again every second."},
        {"headless", "No window and no display: run as a service, logging to stderr. Implies "
                     "--connect."},
    };
}

// The position of value in names, or -1 with what was wrong in error.
int choice(const QString &option, const QString &value, const QStringList &names, QString *error)
{
    const int index = int(names.indexOf(value));
    if (index < 0)
        *error = QStringLiteral("--%1: %2 is none of %3").arg(option, value, names.join(", "));
    return index;
}

qint32 wholeNumber(const QString &option, const QString &value, qint32 lowest, qint32 highest,
                   QString *error)
{
    bool ok = false;
    const qint32 number = value.toInt(&ok);
    if (!ok || number < lowest || number > highest)
        *error = QStringLiteral("--%1: %2 is not a whole number from %3 to %4")
                     .arg(option, value)
                     .arg(lowest)
                     .arg(highest);
    return number;
}

// What Windows takes as a pipe's name: anything but a backslash or a control character, spaces
// and letters beyond ASCII included, up to 256 characters with the prefix. On Linux the name is a
// file in the temporary directory, so it may not step out of it either: no "/", "." or "..".
bool isPipeName(const QString &name)
{
    static const QRegularExpression refused(QStringLiteral("[\\x00-\\x1f\\x7f/\\\\]"));
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(refused) && PipePrefix.size() + name.size() <= MaxPipeNameLength;
}

// Why a --pipe value is refused; empty when it is a pipe name or a path.
QString pipeProblem(const QString &value)
{
    if (value.startsWith(QLatin1Char('/')))
        return SystemPath::problem(value);
    const QString name = value.startsWith(PipePrefix) ? value.mid(PipePrefix.size()) : value;
    if (isPipeName(name))
        return QString();
    return QStringLiteral("%1 is no pipe name (no \\, no control character, at most %2 "
                          "characters with \\\\.\\pipe\\) nor an absolute path")
        .arg(value)
        .arg(MaxPipeNameLength);
}

// Each option once: of two values, one would be dropped without a word.
QString repeatedOption(const QCommandLineParser &parser)
{
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        if (given.count(name) > 1)
            return QStringLiteral("%1%2 is given more than once")
                .arg(name.size() == 1 ? "-" : "--", name);
    }
    return QString();
}

} // namespace

Options Options::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Joins a serial port to a virtual machine's serial pipe. Without options "
                       "it opens its window, where both sides are chosen and connected."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions(optionList());
    const bool parsed = parser.parse(arguments);

    Options options;
    options.headless = parser.isSet("headless");
    const QStringList unknown = parser.unknownOptionNames();
    const bool onlyUnknown = !parsed && !unknown.isEmpty();
    if (!parsed && !onlyUnknown)
        return options.failed(parser.errorText());
    if (parser.isSet(help))
        return options.finished(Outcome::Help,
                                parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                          QCoreApplication::applicationName()));
    if (parser.isSet(version))
        return options.finished(
            Outcome::Version, QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                          QCoreApplication::applicationVersion()));
    for (const QString &name : unknown)
        options.ignored << (name.size() == 1 ? "-" : "--") + name;
    options.ignored << parser.positionalArguments();
    if (options.headless && !options.ignored.isEmpty())
        return options.failed(QStringLiteral("unknown argument: %1").arg(options.ignored.first()));
    const QString repeated = repeatedOption(parser);
    if (!repeated.isEmpty())
        return options.failed(repeated);
    options.readValues(parser);
    // A service that forgot its device must not bridge the machine's own first port, most often
    // its console.
    if (options.outcome == Outcome::Run && options.headless && options.port.isEmpty())
        return options.failed(QStringLiteral("name the device with --port"));
    return options;
}

// One line, whatever the value it names holds.
Options &Options::failed(const QString &reason)
{
    return finished(Outcome::Error, SystemText::printable(reason));
}

Options &Options::finished(Outcome result, const QString &text)
{
    outcome = result;
    message = text;
    return *this;
}

void Options::readValues(const QCommandLineParser &parser)
{
    QString error;
    pipeName = parser.value("pipe");
    const QString pipeRefusal = parser.isSet("pipe") ? pipeProblem(pipeName) : QString();
    if (!pipeRefusal.isEmpty())
        error = QStringLiteral("--pipe: %1").arg(pipeRefusal);
    port = parser.value("port");
    const QString portRefusal = SystemPath::problem(port);
    if (!portRefusal.isEmpty())
        error = QStringLiteral("--port: %1").arg(portRefusal);
    if (parser.isSet("port") && port.isEmpty())
        error = QStringLiteral("--port: the device is missing");
    if (parser.isSet("baud"))
        baudRate = wholeNumber("baud", parser.value("baud"), 1, std::numeric_limits<qint32>::max(),
                               &error);
    if (parser.isSet("data"))
        dataBits = wholeNumber("data", parser.value("data"), FewestDataBits, MostDataBits, &error) -
                   FewestDataBits;
    if (parser.isSet("parity"))
        parity = choice("parity", parser.value("parity"), Parities, &error);
    if (parser.isSet("stop"))
        stopBits = choice("stop", parser.value("stop"), StopBits, &error);
    if (parser.isSet("flow"))
        flowControl = choice("flow", parser.value("flow"), FlowControls, &error);
    connect = parser.isSet("connect") || headless;
    reconnect = parser.isSet("reconnect");
    if (!error.isEmpty())
        failed(error);
}

PortSettings Options::portSettings() const
{
    PortSettings settings = {BAUD9600, DATA_8,      PAR_NONE,
                             STOP_1,   flowControl, MainWindow::SerialTimeoutMs};
    const auto listed = std::find(std::begin(BaudRates), std::end(BaudRates), baudRate);
    if (listed != std::end(BaudRates))
        settings.BaudRate = qint32(listed - std::begin(BaudRates));
    else if (baudRate > 0)
        settings.CustomBaudRate = baudRate;
    settings.DataBits = dataBits >= 0 ? dataBits : settings.DataBits;
    settings.Parity = parity >= 0 ? parity : settings.Parity;
    settings.StopBits = stopBits >= 0 ? stopBits : settings.StopBits;
    return settings;
}

bool Options::setsSerial() const
{
    return !port.isEmpty() || baudRate > 0 || dataBits >= 0 || parity >= 0 || stopBits >= 0 ||
           flowControl != FLOW_OFF;
}

QString Options::fullPipeName() const
{
    if (pipeName.isEmpty())
        return PipeSocket::DefaultPipeName;
    if (pipeName.startsWith(PipePrefix) || pipeName.startsWith(QLatin1Char('/')))
        return pipeName;
    return PipePrefix + pipeName;
}
