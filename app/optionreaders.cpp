#include "optionreaders.h"
#include "netaddress.h"
#include "options.h"
#include "pipelistener.h"
#include "platformwords.h"
#include "systempath.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace OptionReaders {

namespace {

// The words a setting is known by: the first is the one shown, the rest are those that tio,
// picocom and the like taught their users.
struct Choice
{
    QStringList words;
    qint32 value;
};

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
const QRegularExpression OneWord(QStringLiteral("^([0-9]+)([noems])([5-8])([12])$"),
                                 QRegularExpression::CaseInsensitiveOption);
constexpr int FewestDataBits = 5;
constexpr qsizetype MaxPipeNameLength = 256;
constexpr int MostDataBits = 8;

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

// The setting as the value chooses it, or why the value is none of the choices.
QString chosen(const QString &option, const QString &value, const QList<Choice> &choices,
               qint32 *setting)
{
    QString error;
    *setting = choice(option, value, choices, &error);
    return error;
}

bool isWord(const QList<Choice> &choices, const QString &value)
{
    return std::any_of(choices.begin(), choices.end(), [&value](const Choice &choice) {
        return choice.words.contains(value.toLower());
    });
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
           !name.contains(refused) && pipePrefix().size() + name.size() <= MaxPipeNameLength;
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

// A file, taken from the working directory at start, so that a service, which starts elsewhere,
// writes to the one named.
QString absoluteFilePath(const QString &value)
{
    return QDir::toNativeSeparators(absoluteSocketPath(value));
}

// Why a --pipe value is refused; empty when it is a pipe name or a path.
QString pipeProblem(const QString &value)
{
    if (isSocketPath(value))
        return SystemPath::problem(value);
    const QString name = value.startsWith(pipePrefix()) ? value.mid(pipePrefix().size()) : value;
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

// What serving asks for means nothing to a client.
QString needsListen(const char *option, const Options &options)
{
    if (options.listen)
        return QString();
    return QStringLiteral("--%1 needs --listen").arg(QLatin1String(option));
}

// The owner, mode and group of a socket file, or of a pipe's server: a TCP port has none, and
// lets in whoever reaches its address.
QString notForTcp(const char *option, const Options &options)
{
    if (!NetAddress::isUrl(options.pipeName))
        return QString();
    return QStringLiteral("--%1 is for a socket file or a local pipe, which have an owner and "
                          "permissions; %2 is a TCP port, which has neither: leave --%1 out")
        .arg(QLatin1String(option), options.pipeName);
}

// A name that stays one word in every command that names the service: sc.exe, PowerShell, the
// registry's key.
QString serviceNameProblem(const char *option, const QString &name)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (word.match(name).hasMatch())
        return QString();
    return QStringLiteral("--%1: %2 is no service name (letters, digits, ., _ and -, at most 64)")
        .arg(QLatin1String(option), name);
}

// No password is taken: given on a command line, or stored with the service's command, it would
// be readable to others. These accounts need none.
QString passwordProblem(const QString &account)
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

} // namespace

// An RFC 2217 access server is served, never reached: the device it offers is a --port.
QString pipe(const QCommandLineParser &parser, const QString &value, Options *options)
{
    if (NetAddress::isUrl(value)) {
        options->pipeName = value;
        QString problem;
        const NetAddress address =
            NetAddress::parse(value, {QStringLiteral("tcp"), QStringLiteral("rfc2217")}, &problem);
        if (problem.isEmpty() && address.scheme == QLatin1String("rfc2217") &&
            !parser.isSet(QStringLiteral("listen")))
            problem = QStringLiteral("%1 is served only, with --listen; to use a serial port that "
                                     "an RFC 2217 server offers, give it as the device: --port %1")
                          .arg(value);
        return problem.isEmpty() ? QString() : QStringLiteral("--pipe: %1").arg(problem);
    }
    options->pipeName = isSocketPath(value) ? absoluteSocketPath(value) : value;
    QString refusal = pipeProblem(options->pipeName);
    if (refusal.isEmpty() && isSocketPath(value))
        refusal = PlatformWords::socketPathProblem(value);
    return refusal.isEmpty() ? QString() : QStringLiteral("--pipe: %1").arg(refusal);
}

QString pipeOwner(const QCommandLineParser &, const QString &value, Options *options)
{
    options->pipeOwner = value;
    const QString refusal = notForTcp("pipe-owner", *options);
    return refusal.isEmpty() ? accountProblem("pipe-owner", value) : refusal;
}

// A client's trust means nothing to a server; and a served pipe must be where its clients can
// reach it, wherever its name puts it.
QString listen(const QCommandLineParser &, const QString &, Options *options)
{
    options->listen = true;
    if (!options->pipeOwner.isEmpty())
        return QStringLiteral("--pipe-owner names the owner of a pipe that another program "
                              "serves; with --listen, --socket-group lets others in");
    const QString refusal = options->pipeName.isEmpty() || NetAddress::isUrl(options->pipeName)
                                ? QString()
                                : PipeListener::addressProblem(options->fullPipeName());
    return refusal.isEmpty() ? QString() : QStringLiteral("--pipe: %1").arg(refusal);
}

QString takeover(const QCommandLineParser &, const QString &, Options *options)
{
    options->takeover = true;
    return needsListen("takeover", *options);
}

// Permission bits as chmod takes them in octal: 660, 0660.
QString socketMode(const QCommandLineParser &, const QString &value, Options *options)
{
    static const QRegularExpression octal(QStringLiteral("^0?[0-7]{3}$"));
    QString mismatch = needsListen("socket-mode", *options);
    if (mismatch.isEmpty())
        mismatch = notForTcp("socket-mode", *options);
    if (!mismatch.isEmpty())
        return mismatch;
    if (!octal.match(value).hasMatch())
        return QStringLiteral("--socket-mode: %1 is no octal mode such as 0600 or 0660").arg(value);
    options->socketMode = value.toInt(nullptr, 8);
    return QString();
}

QString socketGroup(const QCommandLineParser &, const QString &value, Options *options)
{
    options->socketGroup = value;
    QString mismatch = needsListen("socket-group", *options);
    if (mismatch.isEmpty())
        mismatch = notForTcp("socket-group", *options);
    return mismatch.isEmpty() ? accountProblem("socket-group", value) : mismatch;
}

QString port(const QCommandLineParser &, const QString &value, Options *options)
{
    options->port = value;
    if (value.isEmpty())
        return QStringLiteral("--port: the device is missing");
    QString refusal;
    if (NetAddress::isUrl(value))
        NetAddress::parse(value, {QStringLiteral("rfc2217"), QStringLiteral("tcp")}, &refusal);
    else
        refusal = SystemPath::problem(value);
    return refusal.isEmpty() ? QString() : QStringLiteral("--port: %1").arg(refusal);
}

// A rate alone, or ser2net's one word, which holds the rest of the line too.
QString rate(const QCommandLineParser &, const QString &value, Options *options)
{
    const QRegularExpressionMatch word = OneWord.match(value);
    QString error;
    options->baudRate = wholeNumber("baud", word.hasMatch() ? word.captured(1) : value, 1,
                                    std::numeric_limits<qint32>::max(), &error);
    if (!word.hasMatch())
        return error;
    options->parity = choice("baud", word.captured(2), Parities, &error);
    options->dataBits = word.captured(3).toInt() - FewestDataBits;
    options->stopBits = choice("baud", word.captured(4), StopBits, &error);
    return error;
}

QString dataBits(const QCommandLineParser &, const QString &value, Options *options)
{
    QString error;
    options->dataBits =
        wholeNumber("data", value, FewestDataBits, MostDataBits, &error) - FewestDataBits;
    return error;
}

QString parity(const QCommandLineParser &, const QString &value, Options *options)
{
    return chosen("parity", value, Parities, &options->parity);
}

QString stopBits(const QCommandLineParser &, const QString &value, Options *options)
{
    return chosen("stop", value, StopBits, &options->stopBits);
}

QString flow(const QCommandLineParser &, const QString &value, Options *options)
{
    return chosen("flow", value, FlowControls, &options->flowControl);
}

QString dataTerminalReady(const QCommandLineParser &, const QString &value, Options *options)
{
    return chosen("dtr", value, LineStates, &options->dataTerminalReady);
}

// RTS is the hardware flow control's own line: set by hand it would fight the driver.
QString requestToSend(const QCommandLineParser &, const QString &value, Options *options)
{
    if (options->flowControl == FLOW_HARDWARE)
        return QStringLiteral("--rts: RTS is the line of --flow hardware, which sets it itself");
    return chosen("rts", value, LineStates, &options->requestToSend);
}

QString breakMs(const QCommandLineParser &, const QString &value, Options *options)
{
    QString error;
    options->breakMs = wholeNumber("break-ms", value, 1, LongestBreakMs, &error);
    return error;
}

QString trace(const QCommandLineParser &, const QString &value, Options *options)
{
    options->trace = value;
    if (value.isEmpty())
        return QStringLiteral("--trace: the file is missing");
    const QString refusal = value == QLatin1String("-") ? QString() : SystemPath::problem(value);
    return refusal.isEmpty() ? QString() : QStringLiteral("--trace: %1").arg(refusal);
}

QString traceAppend(const QCommandLineParser &, const QString &, Options *options)
{
    options->traceAppend = true;
    return options->trace.isEmpty() ? QStringLiteral("--trace-append needs --trace") : QString();
}

QString connect(const QCommandLineParser &, const QString &, Options *options)
{
    options->connect = true;
    return QString();
}

QString reconnect(const QCommandLineParser &, const QString &, Options *options)
{
    options->reconnect = true;
    return QString();
}

QString monitor(const QCommandLineParser &, const QString &, Options *options)
{
    options->monitor = true;
    return QString();
}

QString log(const QCommandLineParser &, const QString &value, Options *options)
{
    options->logFile = value.isEmpty() ? value : absoluteFilePath(value);
    const QString refusal = value.isEmpty() ? QStringLiteral("the file is missing")
                                            : SystemPath::problem(options->logFile);
    return refusal.isEmpty() ? QString() : QStringLiteral("--log: %1").arg(refusal);
}

QString installService(const QCommandLineParser &, const QString &value, Options *options)
{
    options->serviceName = value;
    return serviceNameProblem("install-service", value);
}

QString removeService(const QCommandLineParser &, const QString &value, Options *options)
{
    options->serviceName = value;
    return serviceNameProblem("remove-service", value);
}

QString serviceAccount(const QCommandLineParser &, const QString &value, Options *options)
{
    if (options->serviceAction != Options::ServiceAction::Install)
        return QStringLiteral("--service-account goes with --install-service");
    options->serviceAccount = value;
    return passwordProblem(value);
}

QString readFirst(const QCommandLineParser &, const QString &, Options *)
{
    return QString();
}

QString asGiven(const QString &given, const Options &)
{
    return given;
}

QString pipeFromHere(const QString &, const Options &options)
{
    return options.pipeName;
}

// "-" is standard error, no file.
QString traceFromHere(const QString &, const Options &options)
{
    if (options.trace.isEmpty() || options.trace == QLatin1String("-"))
        return options.trace;
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(options.trace));
}

QString logFromHere(const QString &, const Options &options)
{
    return options.logFile;
}

bool rateGlued(const QString &text)
{
    return text.at(0).isDigit();
}

bool dataBitsGlued(const QString &text)
{
    return text.size() == 1 && text.at(0) >= QLatin1Char('5') && text.at(0) <= QLatin1Char('8');
}

bool parityGlued(const QString &text)
{
    return isWord(Parities, text);
}

bool stopBitsGlued(const QString &text)
{
    return isWord(StopBits, text);
}

// -fn is Qt's font.
bool flowGlued(const QString &text)
{
    return text != QLatin1String("n") && isWord(FlowControls, text);
}

bool isOneWord(const QString &value)
{
    return OneWord.match(value).hasMatch();
}

bool isSocketPath(const QString &value)
{
    return value.contains(QLatin1Char('/'));
}

QString pipePrefix()
{
    return QStringLiteral("\\\\.\\pipe\\");
}

} // namespace OptionReaders
