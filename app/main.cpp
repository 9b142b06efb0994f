#include "console.h"
#include "display.h"
#include "eventlog.h"
#include "mainwindow.h"
#include "options.h"
#include "portlisting.h"
#include "service.h"
#include "systemtext.h"
#include "termination.h"
#include "tracefile.h"

#include <QApplication>
#include <QMetaObject>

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

// Started before anything is opened, so that a trace that cannot be written is said at once.
bool openTrace(const Options &options, TraceFile *trace)
{
    QString error;
    if (options.trace.isEmpty() || trace->open(options.trace, options.traceAppend, &error))
        return true;
    std::fprintf(stderr, "tarvik: %s\n",
                 SystemText::toBytes(SystemText::printable(error)).constData());
    return false;
}

int runHeadless(int argc, char *argv[], const Options &options, TraceFile *trace)
{
    QCoreApplication app(argc, argv);
    quitOnTerminationRequest(&app);
    int status = 0;
    QString reason;
    {
        Service service(options, trace);
        onRequest(Request::Counters, &service, [&service] { service.logCounts(); });
        onRequest(Request::Break, &service, [&service] { service.sendBreak(); });
        QMetaObject::invokeMethod(&service, &Service::start, Qt::QueuedConnection);
        status = app.exec();
        reason = service.stopReason();
        service.logCounts();
    }
    // Said once both sides are closed, so that a stop is told apart from a quiet bridge.
    const QString request = terminationRequest();
    EventLog::write(status == 0 ? EventLog::Kind::Change : EventLog::Kind::Failure,
                    QStringLiteral("stopped: %1; exit status %2")
                        .arg(request.isEmpty() ? reason : request)
                        .arg(status));
    return status;
}

// Without options this is the window as it has always been: nothing preset, nothing clicked.
void applyOptions(MainWindow *window, const Options &options, TraceFile *trace)
{
    window->setTrace(trace);
    for (const QString &argument : options.ignored)
        std::fprintf(stderr, "tarvik: ignored: %s\n",
                     SystemText::toBytes(SystemText::printable(argument)).constData());
    if (options.setsSerial())
        window->preset(options.port, options.portSettings());
    window->setPipe(options.pipeOptions());
    window->setReconnect(options.reconnect);
    if (options.connect)
        window->connectBoth();
}

int runWindow(int argc, char *argv[], TraceFile *trace)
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
        applyOptions(&window, options, trace);
        onRequest(Request::Counters, &window, [&window] { window.logCounts(); });
        onRequest(Request::Break, &window,
                  [&window, &options] { window.sendBreak(options.breakMs); });
        result = app.exec();
    }
    return result;
}

} // namespace

// Qt 6 has no process-wide codec for translatable literals; every literal is UTF-8.
int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));
    if (argc > 1)
        useStartingConsole();
    const Options options = Options::parse(rawArguments(argc, argv));
    if (options.outcome == Options::Outcome::List)
        return listPorts();
    if (options.outcome != Options::Outcome::Run)
        return report(options);
    EventLog::takeQtMessages();
    // Written to the end by its destructor, after both sides closed.
    TraceFile trace;
    if (!openTrace(options, &trace))
        return UsageExitCode;
    if (options.headless)
        return runHeadless(argc, argv, options, &trace);
    const QString noDisplay = missingDisplay(rawArguments(argc, argv));
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "tarvik: %s\n", SystemText::toBytes(noDisplay).constData());
        return UsageExitCode;
    }
    return runWindow(argc, argv, &trace);
}
