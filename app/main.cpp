#include "console.h"
#include "display.h"
#include "eventlog.h"
#include "exitstatus.h"
#include "mainwindow.h"
#include "options.h"
#include "portlisting.h"
#include "service.h"
#include "servicehost.h"
#include "serviceinstaller.h"
#include "startup.h"
#include "systemtext.h"
#include "termination.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// As the bytes given: a device or socket path need not be UTF-8, and decoded it would name
// another file.
QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << SystemText::fromBytes(QByteArray(argv[i]));
    return arguments;
}

// Help, the version or a bad value: said before any device or pipe is touched.
int report(const Options &options)
{
    if (options.outcome == Options::Outcome::Error) {
        EventLog::say(EventLog::Kind::Failure, options.message);
        return ExitStatus::Usage;
    }
    std::fprintf(stdout, "%s\n", SystemText::toBytes(options.message.trimmed()).constData());
    return 0;
}

// Read from what the system knows of its ports: none is opened, no display is needed. That there
// is none goes to stderr, so that a script reading the names gets none.
int listPorts()
{
    const QStringList lines = PortListing::lines();
    if (lines.isEmpty())
        std::fprintf(stderr, "no serial ports\n");
    for (const QString &line : lines)
        std::fprintf(stdout, "%s\n", SystemText::toBytes(line).constData());
    return 0;
}

int runHeadless(int argc, char *argv[], const Options &options, TraceFile *trace)
{
    QCoreApplication app(argc, argv);
    quitOnTerminationRequest(&app);
    return Service::runUntilQuit(options, trace, terminationRequest);
}

// Without options this is the window as it has always been: nothing preset, nothing clicked.
void applyOptions(MainWindow *window, const Options &options, TraceFile *trace)
{
    window->setTrace(trace);
    for (const QString &argument : options.ignored)
        EventLog::say(EventLog::Kind::Warning, QStringLiteral("ignored: ") + argument);
    if (options.setsSerial())
        window->preset(options.port, options.portSettings());
    window->setPipe(options.pipeOptions());
    window->setReconnect(options.reconnect);
    if (options.monitor)
        window->showMonitor(options.breakMs);
    if (options.connect)
        window->connectBoth();
}

// Qt ends the process with abort() when the platform that -platform or QT_QPA_PLATFORM names
// cannot start, after warnings that say why: said in one line instead, and ended as a bad option
// is. The warnings of a start that succeeds go on to the log.
QtMessageHandler logHandler = nullptr;
QList<std::pair<QtMsgType, QString>> startWarnings;

void takeStartMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg) {
        startWarnings.append({type, message});
        return;
    }
    QStringList parts;
    for (const auto &warning : std::as_const(startWarnings))
        parts << warning.second;
    parts << message;
    EventLog::say(EventLog::Kind::Failure, QStringLiteral("the window cannot start: ") +
                                               parts.join(QStringLiteral("; ")).simplified());
    std::_Exit(ExitStatus::Usage);
}

void endWindowStart()
{
    qInstallMessageHandler(logHandler);
    const QMessageLogContext context;
    for (const auto &warning : std::as_const(startWarnings))
        if (logHandler != nullptr)
            logHandler(warning.first, context, warning.second);
    startWarnings.clear();
}

int runWindow(int argc, char *argv[], TraceFile *trace)
{
    logHandler = qInstallMessageHandler(takeStartMessage);
    QApplication app(argc, argv);
    endWindowStart();
    quitOnTerminationRequest(&app);
    // Read again without the arguments that QApplication took out of argv for itself, such as
    // -platform.
    const Options options = Options::parse(rawArguments(argc, argv));
    int result = 0;
    {
        // Scoped so that the window (and with it an open serial port) goes
        // before the application object does.
        MainWindow window;
        window.show();
        applyOptions(&window, options, trace);
        onRequest(Request::Counters, &window, [&window] { window.logCounts(); });
        onRequest(Request::Break, &window,
                  [&window, &options] { window.sendBreak(options.breakMs); });
        result = app.exec();
    }
    return result;
}

// The bridge, headless or in its window, each line of its log in the file named as well.
int run(int argc, char *argv[], const Options &options)
{
    EventLog::takeQtMessages();
    Startup startup(options);
    if (!startup.refusal().isEmpty()) {
        EventLog::say(EventLog::Kind::Failure, startup.refusal());
        return ExitStatus::Usage;
    }
    if (options.headless)
        return runHeadless(argc, argv, options, startup.trace());
    const QString noDisplay = missingDisplay(rawArguments(argc, argv));
    if (!noDisplay.isEmpty()) {
        EventLog::say(EventLog::Kind::Failure, noDisplay);
        return ExitStatus::Usage;
    }
    return runWindow(argc, argv, startup.trace());
}

// Qt 6 has no process-wide codec for translatable literals; every literal is UTF-8.
int start(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));
    if (argc > 1)
        useStartingConsole();
    const QStringList arguments = rawArguments(argc, argv);
    const Options options = Options::parse(arguments);
    // Told even of a bad option, or the service manager waits for a start that never comes.
    if (options.underServiceManager)
        return runUnderServiceManager(argc, argv, options);
    if (options.outcome == Options::Outcome::List)
        return listPorts();
    if (options.outcome != Options::Outcome::Run)
        return report(options);
    if (options.serviceAction != Options::ServiceAction::None)
        return manageService(options, arguments);
    return run(argc, argv, options);
}

} // namespace

// Before anything else, so that nothing opened takes a standard descriptor's number and no signal
// finds its default action.
int main(int argc, char *argv[])
{
    keepStandardDescriptors();
    catchSignals();
    const int status = start(argc, argv);
    EventLog::finish();
    return status;
}
