#include "options.h"
#include "baudrates.h"
#include "bridge.h"
#include "pipelistener.h"
#include "pipesocket.h"
#include "platformwords.h"
#include "systempath.h"
#include "systemtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

// The words a setting is known by: the first is the one shown, the rest are those that tio,
// picocom and the like taught their users.
struct Choice
{
    QStringList words;
    qint32 value;
};

const QString PipePrefix = QStringLiteral("\\\\.\\pipe\\");
const QList<Choice> Parities = {{{"none", "n"}, PAR_NONE},
                                {{"odd", "o"}, PAR_ODD},
                                {{"even", "e"}, PAR_EVEN},
                                {{"mark", "m"}, PAR_MARK},
                                {{"space", "s"}, PAR_SPACE}};
const QList<Choice> StopBits = {{{"1"}, STOP_1}, {{"1.5"}, STOP_1_5}, {{"2"}, STOP_2}};
const QList<Choice> FlowControls = {{{"none", "n"}, FLOW_OFF},
                                    {{"hardware", "hard", "rtscts", "h"}, FLOW_HARDWARE},
                                    {{"software", "soft", "xonxoff", "x"}, FLOW_XONXOFF}};
const QList<Choice> LineStates = {{{"on"}, LINE_ON}, {{"off"}, LINE_OFF}};
constexpr int LongestBreakMs = 10000;
// ser2net's one word for a line, <rate><parity><data bits><stop bits>: 115200n81, 9600e71.
const QRegularExpression OneWord(QStringLiteral("^([0-9]+)([noems])([5-8])([12])$"),
                                 QRegularExpression::CaseInsensitiveOption);
constexpr int FewestDataBits = 5;
constexpr qsizetype MaxPipeNameLength = 256;
constexpr int MostDataBits = 8;

// The examples and the ways of asking that differ by system come from the system's own words.
QList<QCommandLineOption> optionList()
{
    const PlatformWords::Help words = PlatformWords::help();
    return {
        {"pipe", words.pipe, "NAME"},
        {"pipe-owner",
         "The one other account whose socket Tarvik accepts as the pipe's server, for example "
         "libvirt-qemu. Default none: only your own account and root.",
         "USER"},
        {"listen",
         "Serve the pipe and wait for the VM to connect, one client at a time, instead of "
         "connecting to a pipe that the VM software serves."},
        {"takeover", "With --listen: a client that comes while another is served takes its "
                     "place, instead of being refused."},
        {"socket-mode",
         "With --listen, on Linux: the socket's permission bits in octal, such as 0660 with "
         "--socket-group. Default 0600.",
         "MODE"},
        {"socket-group",
         "With --listen, on Linux: the group whose members may connect besides your own "
         "account and root, such as libvirt-qemu. Default none.",
         "GROUP"},
        {"port", words.port, "DEVICE"},
        {{"b", "baud", "baudrate"},
         "The line rate in bit/s, any positive whole number, or ser2net's one word with the line "
         "settings, such as 115200n81 or 9600e71. Default 9600.",
         "N"},
        {{"d", "data", "databits"}, "Data bits: 5, 6, 7 or 8. Default 8.", "BITS"},
        {{"p", "parity"},
         "Parity: none, odd, even, mark or space, or n, o, e, m, s. Default none.",
         "PARITY"},
        {{"s", "stop", "stopbits"}, "Stop bits: 1, 1.5 or 2. Default 1.", "BITS"},
        {{"f", "flow"},
         "Flow control: none, hardware (hard, rtscts) or software (soft, xonxoff). Default none.",
         "FLOW"},
        {"dtr",
         "Set DTR on or off right after the device opens; off also keeps the close from "
         "hanging up. Default: as the system opens it.",
         "on|off"},
        {"rts",
         "Set RTS on or off right after the device opens; not with --flow hardware, whose line "
         "it is. Default: as the system opens it.",
         "on|off"},
        {"break-ms",
         QStringLiteral("How long the break that %1 asks for holds the line, in milliseconds, 1 "
                        "to 10000. Default 250.")
             .arg(words.breakRequest),
         "N"},
        {"list",
         "List the serial ports there are, one a line: the name for --port, the device, its "
         "description, USB vendor:product, serial number and the process using it. Opens none."},
        {"trace",
         "Write every chunk that crosses, as hex and text with its UTC time and direction, and "
         "every event, to FILE, or to stderr for -. A trace that cannot keep up drops lines and "
         "says how many bytes.",
         "FILE"},
        {"trace-append", "With --trace: add to the file instead of starting it anew."},
        {"connect", "Open both sides at start."},
        {"reconnect",
         "While the pipe is not served or the device is gone, try again every second."},
        {"headless", "No window and no display: run as a service, logging to stderr. Implies "
                     "--connect."},
    };
}

// How the program runs, apart from the bridge's own settings: where its log goes as well, and the
// bridge as a Windows service, which runs those settings.
QList<QCommandLineOption> runningOptionList()
{
    QCommandLineOption dispatched(QStringLiteral("service"),
                                  QStringLiteral("Started by the Windows service manager."));
    dispatched.setFlags(QCommandLineOption::HiddenFromHelp);
    return {
        {"log", "Append each line of the log to FILE as well. Default none.", "FILE"},
        {"install-service",
         "Windows: install the bridge that the other options give as the service \"Tarvik "
         "NAME\", started at boot, headless, with --reconnect. Needs an administrator.",
         "NAME"},
        {"remove-service",
         "Windows: stop and remove the service \"Tarvik NAME\". Needs an administrator.", "NAME"},
        {"service-account",
         "With --install-service: the account the service runs as, one without a password: "
         "LocalSystem, NT AUTHORITY\\LocalService, NT AUTHORITY\\NetworkService, NT "
         "SERVICE\\Tarvik NAME, or a managed service account (NAME$). Default LocalSystem.",
         "ACCOUNT"},
        dispatched,
    };
}

void describe(QCommandLineParser *parser)
{
    parser->setApplicationDescription(
        QStringLiteral("Joins a serial port to a virtual machine's serial pipe. Without options "
                       "it opens its window, where both sides are chosen and connected."));
    // Qt's own -platform, -style and the like reach this parser before QApplication takes them
    // out; read as letters, -platform would be a parity.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->addHelpOption();
    parser->addVersionOption();
    parser->addOptions(optionList());
    parser->addOptions(runningOptionList());
    parser->addPositionalArgument(QStringLiteral("device"),
                                  QStringLiteral("The serial device, as --port."),
                                  QStringLiteral("[DEVICE]"));
}

// Named as it was started: on Windows tarvik-cli is the one a command prompt waits for.
QString helpText(const QCommandLineParser &parser, const QString &program)
{
    const QString name = QFileInfo(program).completeBaseName();
    return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                     name.isEmpty() ? QCoreApplication::applicationName() : name);
}

QString versionText()
{
    return QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                       QCoreApplication::applicationVersion());
}

QString dashed(const QString &name)
{
    return (name.size() == 1 ? "-" : "--") + name;
}

// The name an option is known by in messages, whichever of its names was typed.
QString longName(const QString &name)
{
    for (const QCommandLineOption &option : optionList()) {
        const QStringList names = option.names();
        if (names.contains(name))
            return names.size() > 1 && names.first().size() == 1 ? names.at(1) : names.first();
    }
    return name;
}

// The position of value in choices, in any case, or -1 with what was wrong in error.
qint32 choice(const QString &option, const QString &value, const QList<Choice> &choices,
              QString *error)
{
    QStringList shown;
    for (const Choice &known : choices) {
        if (known.words.contains(value, Qt::CaseInsensitive))
            return known.value;
        shown << known.words.first();
    }
    *error = QStringLiteral("--%1: %2 is none of %3").arg(option, value, shown.join(", "));
    return -1;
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

bool isSocketPath(const QString &value)
{
    return value.contains(QLatin1Char('/'));
}

// Taken from the working directory once, at start: the window connects again later, perhaps
// after something changed the directory, and must reach the same socket. The value is joined as
// it is, so that bytes that are not UTF-8 stay the bytes given.
QString absoluteSocketPath(const QString &value)
{
    if (QDir::isAbsolutePath(value))
        return value;
    QString relative = value;
    while (relative.startsWith(QLatin1String("./")))
        relative.remove(0, 2);
    QString directory = QDir::current().absolutePath();
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return directory + relative;
}

// Why a --pipe value is refused; empty when it is a pipe name or a path.
QString pipeProblem(const QString &value)
{
    if (isSocketPath(value))
        return SystemPath::problem(value);
    const QString name = value.startsWith(PipePrefix) ? value.mid(PipePrefix.size()) : value;
    if (isPipeName(name))
        return QString();
    return QStringLiteral("%1 is no pipe name (no \\, no control character, at most %2 "
                          "characters with \\\\.\\pipe\\) nor the path of a socket")
        .arg(value)
        .arg(MaxPipeNameLength);
}

// An account's or group's name goes to the system as it is: it needs one, and a control
// character would end up in the log lines that name it.
QString accountProblem(const QString &option, const QString &value)
{
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    if (value.isEmpty())
        return QStringLiteral("--%1: the name is missing").arg(option);
    if (value.contains(control))
        return QStringLiteral("--%1: %2 holds a control character").arg(option, value);
    return QString();
}

// Permission bits as chmod takes them in octal: 660, 0660.
int socketModeOf(const QString &value, QString *error)
{
    static const QRegularExpression octal(QStringLiteral("^0?[0-7]{3}$"));
    if (octal.match(value).hasMatch())
        return value.toInt(nullptr, 8);
    *error = QStringLiteral("--socket-mode: %1 is no octal mode such as 0600 or 0660").arg(value);
    return -1;
}

// What serving asks for means nothing to a client, and a client's trust nothing to a server.
QString servingMismatch(const QCommandLineParser &parser)
{
    const bool listen = parser.isSet("listen");
    for (const char *option : {"takeover", "socket-mode", "socket-group"}) {
        if (!listen && parser.isSet(option))
            return QStringLiteral("--%1 needs --listen").arg(option);
    }
    if (listen && parser.isSet("pipe-owner"))
        return QStringLiteral("--pipe-owner names the owner of a pipe that another program "
                              "serves; with --listen, --socket-group lets others in");
    return QString();
}

// Why an option that is also given another way counts twice, for the message.
QString alsoGivenBy(const QString &name, const QCommandLineParser &parser)
{
    if (name == QLatin1String("port") && !parser.positionalArguments().isEmpty())
        return QStringLiteral(" (the device %1 names it too)")
            .arg(parser.positionalArguments().first());
    if (name != QLatin1String("baud") && OneWord.match(parser.value("baud")).hasMatch())
        return QStringLiteral(" (--baud %1 sets it too)").arg(parser.value("baud"));
    return QString();
}

// Each setting once: of two values, one would be dropped without a word, whether both came with
// the same name, with two names of one option, or with a device given alone besides --port, or
// ser2net's one word besides the setting it holds.
QString repeatedOption(const QCommandLineParser &parser)
{
    QStringList given;
    for (const QString &name : parser.optionNames())
        given << longName(name);
    if (!parser.positionalArguments().isEmpty())
        given << QStringLiteral("port");
    if (OneWord.match(parser.value("baud")).hasMatch())
        given << QStringLiteral("parity") << QStringLiteral("data") << QStringLiteral("stop");
    for (const QString &name : std::as_const(given)) {
        if (given.count(name) > 1)
            return QStringLiteral("%1 is given more than once%2")
                .arg(dashed(name), alsoGivenBy(name, parser));
    }
    return QString();
}

// A name that stays one word in every command that names the service: sc.exe, PowerShell, the
// registry's key.
bool isServiceName(const QString &name)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return word.match(name).hasMatch();
}

// No password is taken: given on a command line, or stored with the service's command, it would
// be readable to others. These accounts need none.
QString accountProblem(const QString &account)
{
    static const QRegularExpression passwordless(
        QStringLiteral("^(LocalSystem|NT AUTHORITY\\\\(LocalService|NetworkService)|"
                       "NT SERVICE\\\\[^\\x00-\\x1f\\x7f]+|[^\\x00-\\x1f\\x7f]+\\$)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (passwordless.match(account).hasMatch())
        return QString();
    return QStringLiteral("--service-account: %1 needs a password, which Tarvik does not take; "
                          "give an account without one (LocalSystem, NT AUTHORITY\\LocalService, "
                          "NT AUTHORITY\\NetworkService, NT SERVICE\\Tarvik NAME, or a managed "
                          "service account NAME$), or set the account and its password in "
                          "services.msc after installing")
        .arg(account);
}

// What is wrong with the service's options, taken together; empty when nothing is.
QString serviceProblem(const QCommandLineParser &parser)
{
    const bool install = parser.isSet("install-service");
    const bool remove = parser.isSet("remove-service");
    if (install && remove)
        return QStringLiteral("give --install-service or --remove-service, not both");
    if (parser.isSet("service-account") && !install)
        return QStringLiteral("--service-account goes with --install-service");
    if (remove && (parser.optionNames().size() > 1 || !parser.unknownOptionNames().isEmpty() ||
                   !parser.positionalArguments().isEmpty()))
        return QStringLiteral("--remove-service takes no other option");
    const QString option =
        install ? QStringLiteral("install-service") : QStringLiteral("remove-service");
    if ((install || remove) && !isServiceName(parser.value(option)))
        return QStringLiteral("--%1: %2 is no service name (letters, digits, ., _ and -, at most "
                              "64)")
            .arg(option, parser.value(option));
    if (parser.isSet("service-account"))
        return accountProblem(parser.value("service-account"));
    return QString();
}

// tio's and picocom's users write a short option with its value glued on, -b115200. Qt's own
// options are single-dash words too (-platform, -style, -display), so only a value that the
// option takes is split off; -fn stays Qt's font.
QStringList withGluedValues(const QStringList &arguments)
{
    const auto isWord = [](const QList<Choice> &choices, const QString &value) {
        return std::any_of(choices.begin(), choices.end(), [&value](const Choice &choice) {
            return choice.words.contains(value.toLower());
        });
    };
    const auto takes = [&isWord](QChar option, const QString &value) {
        switch (option.unicode()) {
        case 'b':
            return value.at(0).isDigit();
        case 'd':
            return value.size() == 1 && value.at(0) >= QLatin1Char('5') &&
                   value.at(0) <= QLatin1Char('8');
        case 'p':
            return isWord(Parities, value);
        case 's':
            return isWord(StopBits, value);
        case 'f':
            return value != QLatin1String("n") && isWord(FlowControls, value);
        default:
            return false;
        }
    };
    QStringList split;
    for (const QString &argument : arguments) {
        const bool glued = split.size() > 0 && argument.size() > 2 &&
                           argument.at(0) == QLatin1Char('-') && argument.at(1).isLetter() &&
                           !argument.contains(QLatin1Char('=')) &&
                           takes(argument.at(1), argument.mid(2));
        split << (glued ? QStringList{argument.left(2), argument.mid(2)} : QStringList{argument});
    }
    return split;
}

// An unknown option as it was typed, with one dash or two.
QString asTyped(const QString &name, const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        for (const QString &dashes : {QStringLiteral("--"), QStringLiteral("-")}) {
            const QString option = dashes + name;
            if (argument == option || argument.startsWith(option + QLatin1Char('=')))
                return option;
        }
    }
    return dashed(name);
}

// A file, taken from the working directory at start, so that a service, which starts elsewhere,
// writes to the one named.
QString absoluteFilePath(const QString &value)
{
    return QDir::toNativeSeparators(absoluteSocketPath(value));
}

} // namespace

Options Options::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    describe(&parser);
    const bool parsed = parser.parse(withGluedValues(arguments));

    Options options;
    options.headless = parser.isSet("headless");
    options.readMode(parser);
    const QStringList unknown = parser.unknownOptionNames();
    if (!parsed && unknown.isEmpty())
        return options.failed(parser.errorText());
    // /? is how Windows programs are asked for their help.
    if (parser.isSet("help") || parser.positionalArguments().contains(QLatin1String("/?")))
        return options.finished(Outcome::Help, helpText(parser, arguments.value(0)));
    if (parser.isSet("version"))
        return options.finished(Outcome::Version, versionText());
    if (parser.isSet("list"))
        return options.finished(Outcome::List, QString());
    for (const QString &name : unknown)
        options.ignored << asTyped(name, arguments);
    options.ignored << parser.positionalArguments().mid(1);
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

QString Options::accountsProblem() const
{
    const QString owner = pipeOwner.isEmpty() ? QString() : PipeSocket::ownerProblem(pipeOwner);
    if (!owner.isEmpty())
        return QStringLiteral("--pipe-owner: %1").arg(owner);
    const QString group =
        socketGroup.isEmpty() ? QString() : PipeListener::groupProblem(socketGroup);
    if (!group.isEmpty())
        return QStringLiteral("--socket-group: %1").arg(group);
    return QString();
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
    readSides(parser, &error);
    readServing(parser, &error);
    readTrace(parser, &error);
    readLine(parser, &error);
    readModemLines(parser, &error);
    connect = parser.isSet("connect") || headless;
    reconnect = parser.isSet("reconnect");
    readLog(parser, &error);
    readService(parser, &error);
    if (!error.isEmpty())
        failed(error);
}

void Options::readSides(const QCommandLineParser &parser, QString *error)
{
    const QString pipe = parser.value("pipe");
    pipeName = isSocketPath(pipe) ? absoluteSocketPath(pipe) : pipe;
    QString pipeRefusal = parser.isSet("pipe") ? pipeProblem(pipeName) : QString();
    if (pipeRefusal.isEmpty() && isSocketPath(pipe))
        pipeRefusal = PlatformWords::socketPathProblem(pipe);
    // Served, the pipe must also be where its clients can reach it, wherever its name puts it.
    if (pipeRefusal.isEmpty() && parser.isSet("listen"))
        pipeRefusal = PipeListener::addressProblem(fullPipeName());
    if (!pipeRefusal.isEmpty())
        *error = QStringLiteral("--pipe: %1").arg(pipeRefusal);
    pipeOwner = parser.value("pipe-owner");
    if (parser.isSet("pipe-owner") && !accountProblem("pipe-owner", pipeOwner).isEmpty())
        *error = accountProblem("pipe-owner", pipeOwner);
    const QStringList positional = parser.positionalArguments();
    const bool portGiven = parser.isSet("port") || !positional.isEmpty();
    port = positional.isEmpty() ? parser.value("port") : positional.first();
    const QString portRefusal = SystemPath::problem(port);
    if (!portRefusal.isEmpty())
        *error = QStringLiteral("--port: %1").arg(portRefusal);
    if (portGiven && port.isEmpty())
        *error = QStringLiteral("--port: the device is missing");
}

void Options::readServing(const QCommandLineParser &parser, QString *error)
{
    listen = parser.isSet("listen");
    takeover = parser.isSet("takeover");
    if (parser.isSet("socket-mode"))
        socketMode = socketModeOf(parser.value("socket-mode"), error);
    socketGroup = parser.value("socket-group");
    if (parser.isSet("socket-group") && !accountProblem("socket-group", socketGroup).isEmpty())
        *error = accountProblem("socket-group", socketGroup);
    const QString mismatch = servingMismatch(parser);
    if (!mismatch.isEmpty())
        *error = mismatch;
    for (const QString &name : parser.optionNames()) {
        if (!PlatformWords::optionProblem(name).isEmpty())
            *error = PlatformWords::optionProblem(name);
    }
}

void Options::readTrace(const QCommandLineParser &parser, QString *error)
{
    trace = parser.value("trace");
    traceAppend = parser.isSet("trace-append");
    const QString refusal = trace == QLatin1String("-") ? QString() : SystemPath::problem(trace);
    if (parser.isSet("trace") && trace.isEmpty())
        *error = QStringLiteral("--trace: the file is missing");
    else if (!refusal.isEmpty())
        *error = QStringLiteral("--trace: %1").arg(refusal);
    if (traceAppend && !parser.isSet("trace"))
        *error = QStringLiteral("--trace-append needs --trace");
}

void Options::readLine(const QCommandLineParser &parser, QString *error)
{
    if (parser.isSet("baud"))
        readRate(parser.value("baud"), error);
    if (parser.isSet("data"))
        dataBits = wholeNumber("data", parser.value("data"), FewestDataBits, MostDataBits, error) -
                   FewestDataBits;
    if (parser.isSet("parity"))
        parity = choice("parity", parser.value("parity"), Parities, error);
    if (parser.isSet("stop"))
        stopBits = choice("stop", parser.value("stop"), StopBits, error);
    if (parser.isSet("flow"))
        flowControl = choice("flow", parser.value("flow"), FlowControls, error);
}

// RTS is the hardware flow control's own line: set by hand it would fight the driver.
void Options::readModemLines(const QCommandLineParser &parser, QString *error)
{
    if (parser.isSet("dtr"))
        dataTerminalReady = choice("dtr", parser.value("dtr"), LineStates, error);
    if (parser.isSet("rts"))
        requestToSend = choice("rts", parser.value("rts"), LineStates, error);
    if (parser.isSet("rts") && flowControl == FLOW_HARDWARE)
        *error = QStringLiteral("--rts: RTS is the line of --flow hardware, which sets it itself");
    if (parser.isSet("break-ms"))
        breakMs = wholeNumber("break-ms", parser.value("break-ms"), 1, LongestBreakMs, error);
}

// A rate alone, or ser2net's one word, which holds the rest of the line too.
void Options::readRate(const QString &value, QString *error)
{
    const QRegularExpressionMatch word = OneWord.match(value);
    const QString rate = word.hasMatch() ? word.captured(1) : value;
    baudRate = wholeNumber("baud", rate, 1, std::numeric_limits<qint32>::max(), error);
    if (!word.hasMatch())
        return;
    parity = choice("baud", word.captured(2), Parities, error);
    dataBits = word.captured(3).toInt() - FewestDataBits;
    stopBits = choice("baud", word.captured(4), StopBits, error);
}

// A service runs the bridge headless, and installing one is checked as such: a forgotten --port
// or an unknown option is refused before anything is installed.
void Options::readMode(const QCommandLineParser &parser)
{
    underServiceManager = parser.isSet("service");
    if (parser.isSet("install-service"))
        serviceAction = ServiceAction::Install;
    else if (parser.isSet("remove-service"))
        serviceAction = ServiceAction::Remove;
    headless = headless || underServiceManager || serviceAction == ServiceAction::Install;
}

void Options::readLog(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet("log"))
        return;
    const QString value = parser.value("log");
    logFile = value.isEmpty() ? value : absoluteFilePath(value);
    const QString refusal =
        value.isEmpty() ? QStringLiteral("the file is missing") : SystemPath::problem(logFile);
    if (!refusal.isEmpty())
        *error = QStringLiteral("--log: %1").arg(refusal);
}

void Options::readService(const QCommandLineParser &parser, QString *error)
{
    serviceName =
        parser.value(serviceAction == ServiceAction::Remove ? "remove-service" : "install-service");
    serviceAccount = parser.value("service-account");
    const QString refusal = serviceProblem(parser);
    if (!refusal.isEmpty())
        *error = refusal;
}

PortSettings Options::portSettings() const
{
    PortSettings settings = {BAUD9600, DATA_8,      PAR_NONE,
                             STOP_1,   flowControl, Bridge::SerialTimeoutMs};
    const auto listed = std::find(std::begin(BaudRates), std::end(BaudRates), baudRate);
    if (listed != std::end(BaudRates))
        settings.BaudRate = qint32(listed - std::begin(BaudRates));
    else if (baudRate > 0)
        settings.CustomBaudRate = baudRate;
    settings.DataBits = dataBits >= 0 ? dataBits : settings.DataBits;
    settings.Parity = parity >= 0 ? parity : settings.Parity;
    settings.StopBits = stopBits >= 0 ? stopBits : settings.StopBits;
    settings.DataTerminalReady = dataTerminalReady;
    settings.RequestToSend = requestToSend;
    return settings;
}

bool Options::setsSerial() const
{
    return !port.isEmpty() || baudRate > 0 || dataBits >= 0 || parity >= 0 || stopBits >= 0 ||
           flowControl != FLOW_OFF || dataTerminalReady != LINE_AS_OPENED ||
           requestToSend != LINE_AS_OPENED;
}

QString Options::fullPipeName() const
{
    if (pipeName.isEmpty())
        return PipeSocket::DefaultPipeName;
    if (pipeName.startsWith(PipePrefix) || isSocketPath(pipeName))
        return pipeName;
    return PipePrefix + pipeName;
}

Bridge::PipeOptions Options::pipeOptions() const
{
    Bridge::PipeOptions pipe;
    pipe.name = fullPipeName();
    pipe.owner = pipeOwner;
    pipe.serve = listen;
    pipe.takeover = takeover;
    if (socketMode >= 0)
        pipe.socketMode = socketMode;
    pipe.socketGroup = socketGroup;
    return pipe;
}

bool Options::takesValue(const QString &name)
{
    for (const QCommandLineOption &option : optionList() + runningOptionList()) {
        if (option.names().contains(name))
            return !option.valueName().isEmpty();
    }
    return false;
}
