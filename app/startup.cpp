/*
 * Checks accounts, log file and trace in that order; the first problem becomes the refusal.
 */
#include "startup.h"
#include "options.h"

// The log is set up before refuse() runs, so an account problem must withhold its name here.
Startup::Startup(const Options &options)
    : logFile(options.accountsProblem().isEmpty() ? options.logFile : QString())
{
    why = refuse(options);
}

QString Startup::refuse(const Options &options)
{
    const QString unknownAccount = options.accountsProblem();
    if (!unknownAccount.isEmpty())
        return unknownAccount;
    if (logFile.failed())
        return QStringLiteral("--log %1: cannot open it: %2")
            .arg(options.logFile, logFile.errorString());
    QString error;
    // An earlier refusal leaves the trace unopened.
    if (!options.trace.isEmpty() && !traceFile.open(options.trace, options.traceAppend, &error))
        return error;
    return QString();
}
