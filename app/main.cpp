#include "arguments.h"
#include "console.h"
#include "eventlog.h"
#include "exitstatus.h"
#include "options.h"
#include "portlisting.h"
#include "service.h"
#include "servicehost.h"
#include "serviceinstaller.h"
#include "startup.h"
#include "systemtext.h"
#include "termination.h"
#include "windowstart.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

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
    const QString noDisplay = WindowStart::missing(Arguments::raw(argc, argv));
    if (!noDisplay.isEmpty()) {
        EventLog::say(EventLog::Kind::Failure, noDisplay);
        return ExitStatus::Usage;
    }
    return WindowStart::run(argc, argv, startup.trace());
}

// Qt 6 has no process-wide codec for translatable literals; every literal is UTF-8.
int start(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIK_VERSION));
    if (argc > 1)
        useStartingConsole();
    const QStringList arguments = Arguments::raw(argc, argv);
    const Options options =
        Options::parse(arguments, WindowStart::present() ? Options::Program::WithWindow
                                                         : Options::Program::Headless);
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
