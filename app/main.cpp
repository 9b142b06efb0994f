#include "console.h"
#include "display.h"
#include "eventlog.h"
#include "logfile.h"
#include "mainwindow.h"
#include "options.h"
#include "service.h"
#include "servicehost.h"
#include "serviceinstaller.h"
#include "systemtext.h"
#include "termination.h"

#include <QApplication>

#include <cstdio>

namespace {

constexpr int UsageExitCode = 2;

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
    const bool failed = options.outcome == Options::Outcome::Error;
    std::FILE *stream = failed ? stderr : stdout;
    const QString text =
        failed ? QStringLiteral("tarvik: %1").arg(options.message) : options.message.trimmed();
    std::fprintf(stream, "%s\n", SystemText::toBytes(text).constData());
    return failed ? UsageExitCode : 0;
}

int runHeadless(int argc, char *argv[], const Options &options)
{
    QCoreApplication app(argc, argv);
    quitOnTerminationRequest(&app);
    return Service::runUntilQuit(options, terminationRequest);
}

// Without options this is the window as it has always been: nothing preset, nothing clicked.
void applyOptions(MainWindow *window, const Options &options)
{
    for (const QString &argument : options.ignored)
        std::fprintf(stderr, "tarvik: ignored: %s\n",
                     SystemText::toBytes(SystemText::printable(argument)).constData());
    if (options.setsSerial())
        window->preset(options.port, options.portSettings());
    if (!options.pipeName.isEmpty())
        window->setPipeName(options.fullPipeName());
    window->setPipeOwner(options.pipeOwner);
    window->setReconnect(options.reconnect);
    if (options.connect)
        window->connectBoth();
}

int runWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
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
        applyOptions(&window, options);
        result = app.exec();
    }
    return result;
}

// The bridge, headless or in its window, each line of its log in the file named as well.
int run(int argc, char *argv[], const Options &options)
{
    EventLog::takeQtMessages();
    LogFile logFile(options.logFile);
    if (logFile.failed()) {
        const QString line = QStringLiteral("tarvik: --log %1: cannot open it: %2")
                                 .arg(options.logFile, logFile.errorString());
        std::fprintf(stderr, "%s\n", SystemText::toBytes(SystemText::printable(line)).constData());
        return UsageExitCode;
    }
    if (options.headless)
        return runHeadless(argc, argv, options);
    const QString noDisplay = missingDisplay(rawArguments(argc, argv));
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "tarvik: %s\n", SystemText::toBytes(noDisplay).constData());
        return UsageExitCode;
    }
    return runWindow(argc, argv);
}

} // namespace

// Qt 6 has no process-wide codec for translatable literals; every literal is UTF-8.
int main(int argc, char *argv[])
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
    if (options.outcome != Options::Outcome::Run)
        return report(options);
    if (options.serviceAction != Options::ServiceAction::None)
        return manageService(options, arguments);
    return run(argc, argv, options);
}
