#include "windowstart.h"
#include "arguments.h"
#include "display.h"
#include "eventlog.h"
#include "exitstatus.h"
#include "mainwindow.h"
#include "options.h"
#include "termination.h"

#include <QApplication>

#include <cstdlib>
#include <utility>

namespace {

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

} // namespace

namespace WindowStart {

int run(int argc, char *argv[], TraceFile *trace)
{
    logHandler = qInstallMessageHandler(takeStartMessage);
    QApplication app(argc, argv);
    endWindowStart();
    quitOnTerminationRequest(&app);
    // Read again without the arguments that QApplication took out of argv for itself, such as
    // -platform.
    const Options options = Options::parse(Arguments::raw(argc, argv));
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

bool present()
{
    return true;
}

QString missing(const QStringList &arguments)
{
    return missingDisplay(arguments);
}

} // namespace WindowStart
