#include "options.h"
#include "baudrates.h"
#include "bridge.h"
#include "netaddress.h"
#include "optionreaders.h"
#include "optiontable.h"
#include "pipelistener.h"
#include "pipesocket.h"
#include "platformwords.h"
#include "systemtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

QCommandLineOption parserOption(const OptionTable::Option &option, bool withWindow)
{
    QCommandLineOption parsed(option.names, OptionTable::helpText(option, withWindow),
                              option.valueName);
    if (option.shown == OptionTable::Shown::Hidden ||
        (option.shown == OptionTable::Shown::WithWindow && !withWindow))
        parsed.setFlags(QCommandLineOption::HiddenFromHelp);
    return parsed;
}

QString description(bool withWindow)
{
    return withWindow ? QStringLiteral("Joins a serial port to a virtual machine's serial pipe. "
                                       "Without options it opens its window, where both sides are "
                                       "chosen and connected.")
                      : QStringLiteral("Joins a serial port to a virtual machine's serial pipe, "
                                       "headless: give --headless with --port. The program with "
                                       "the window is tarvik.");
}

void describe(QCommandLineParser *parser, bool withWindow)
{
    parser->setApplicationDescription(description(withWindow));
    // Qt's own -platform, -style and the like reach this parser before QApplication takes them
    // out; read as letters, -platform would be a parity.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->addHelpOption();
    parser->addVersionOption();
    for (const OptionTable::Option &option : OptionTable::options())
        parser->addOption(parserOption(option, withWindow));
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
    const OptionTable::Option *option = OptionTable::find(name);
    return option ? OptionTable::longName(*option) : name;
}

// Why an option that is also given another way counts twice, for the message.
QString alsoGivenBy(const QString &name, const QCommandLineParser &parser)
{
    if (name == QLatin1String("port") && !parser.positionalArguments().isEmpty())
        return QStringLiteral(" (the device %1 names it too)")
            .arg(parser.positionalArguments().first());
    if (name != QLatin1String("baud") && OptionReaders::isOneWord(parser.value("baud")))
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
    if (OptionReaders::isOneWord(parser.value("baud")))
        given << QStringLiteral("parity") << QStringLiteral("data") << QStringLiteral("stop");
    for (const QString &name : std::as_const(given)) {
        if (given.count(name) > 1)
            return QStringLiteral("%1 is given more than once%2")
                .arg(dashed(name), alsoGivenBy(name, parser));
    }
    return QString();
}

bool takesGlued(QChar name, const QString &text)
{
    const OptionTable::Option *option = OptionTable::find(QString(name));
    return option && option->glued && option->glued(text);
}

// tio's and picocom's users write a short option with its value glued on, -b115200. Qt's own
// options are single-dash words too (-platform, -style, -display), so only a value that the
// option takes is split off.
QStringList withGluedValues(const QStringList &arguments)
{
    QStringList split;
    for (const QString &argument : arguments) {
        const bool glued = split.size() > 0 && argument.size() > 2 &&
                           argument.at(0) == QLatin1Char('-') && argument.at(1).isLetter() &&
                           !argument.contains(QLatin1Char('=')) &&
                           takesGlued(argument.at(1), argument.mid(2));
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

// Removing a service is a command of its own, which takes nothing else.
QString removalProblem(const QCommandLineParser &parser)
{
    if (!parser.isSet("remove-service"))
        return QString();
    if (parser.isSet("install-service"))
        return QStringLiteral("give --install-service or --remove-service, not both");
    if (parser.optionNames().size() > 1 || !parser.unknownOptionNames().isEmpty() ||
        !parser.positionalArguments().isEmpty())
        return QStringLiteral("--remove-service takes no other option");
    return QString();
}

// The device given alone stands for --port.
bool isGiven(const OptionTable::Option &option, const QCommandLineParser &parser)
{
    return parser.isSet(option.names.first()) || (option.shown == OptionTable::Shown::AlsoAlone &&
                                                  !parser.positionalArguments().isEmpty());
}

QString givenValue(const OptionTable::Option &option, const QCommandLineParser &parser)
{
    const QStringList alone = parser.positionalArguments();
    return option.shown == OptionTable::Shown::AlsoAlone && !alone.isEmpty()
               ? alone.first()
               : parser.value(option.names.first());
}

} // namespace

Options Options::parse(const QStringList &arguments, Program program)
{
    QCommandLineParser parser;
    describe(&parser, program == Program::WithWindow);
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
    for (const auto lineProblem : {repeatedOption, removalProblem}) {
        const QString problem = lineProblem(parser);
        if (!problem.isEmpty())
            return options.failed(problem);
    }
    const QString problem = options.readTable(parser);
    if (!problem.isEmpty())
        return options.failed(problem);
    // A service that forgot its device must not bridge the machine's own first port, most often
    // its console.
    if (options.headless && options.port.isEmpty())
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

// Each option in the table's order, as its reader checks it: first whether it counts on this
// system at all.
QString Options::readTable(const QCommandLineParser &parser)
{
    for (const OptionTable::Option &option : OptionTable::options()) {
        if (!isGiven(option, parser))
            continue;
        QString problem = PlatformWords::optionProblem(OptionTable::longName(option));
        if (problem.isEmpty())
            problem = option.read(parser, givenValue(option, parser), this);
        if (!problem.isEmpty())
            return problem;
    }
    connect = connect || headless;
    return QString();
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

PortSettings Options::portSettings() const
{
    PortSettings settings = {BAUD9600, DATA_8, PAR_NONE, STOP_1, flowControl};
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
        return PipeEnd::DefaultPipeName;
    if (pipeName.startsWith(OptionReaders::pipePrefix()) || OptionReaders::isSocketPath(pipeName) ||
        NetAddress::isUrl(pipeName))
        return pipeName;
    return OptionReaders::pipePrefix() + pipeName;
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
