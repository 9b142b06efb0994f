#include "eventlog.h"
#include "logsink.h"
#include "logstream.h"
#include "outputfile.h"
#include "systemtext.h"

#include <QDateTime>
#include <QList>
#include <QMutex>

#include <cstdio>

namespace EventLog {

// Whether standard error is the journal's stream, as systemd tells a service it starts.
bool toJournal();

namespace {

// Lines come from the event loop and, as Qt's warnings, from any thread.
QMutex sinksGuard;
QList<LogSink *> sinks;

const char *priority(Kind kind)
{
    switch (kind) {
    case Kind::Failure:
        return "<3>";
    case Kind::Warning:
        return "<4>";
    default:
        return "<6>";
    }
}

// The journal's priority of the line where standard error is the journal; empty elsewhere.
QString journalPriority(Kind kind)
{
    static const bool journal = toJournal();
    return journal ? QLatin1String(priority(kind)) : QString();
}

QByteArray standardErrorLine(Kind kind, const QString &text)
{
    const QString priority = journalPriority(kind);
    return SystemText::toBytes(priority.isEmpty() ? stamped(text) : priority + text) + '\n';
}

// Made at the first line and never destroyed: a thread stuck writing to it ends with the process.
LogStream &standardError()
{
    static auto *stream = new LogStream(standardErrorLine, [](const QByteArray &lines) {
        OutputFile::write(OutputFile::standardError(), lines);
    });
    return *stream;
}

void takeMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    write(type == QtWarningMsg ? Kind::Warning : Kind::Failure, message);
}

} // namespace

// A line that cannot be written, its reader gone or not reading, is skipped: the bridge goes on.
void write(Kind kind, const QString &text)
{
    const QString oneLine = SystemText::printable(text);
    standardError().write(kind, oneLine);
    const QMutexLocker locked(&sinksGuard);
    for (LogSink *sink : std::as_const(sinks))
        sink->write(kind, oneLine);
}

void say(Kind kind, const QString &text)
{
    const QByteArray bytes =
        SystemText::toBytes(journalPriority(kind) + QStringLiteral("tarvik: ") +
                            SystemText::printable(text)) +
        '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString stamped(const QString &text)
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text;
}

void addSink(LogSink *sink)
{
    const QMutexLocker locked(&sinksGuard);
    sinks.append(sink);
}

void removeSink(LogSink *sink)
{
    const QMutexLocker locked(&sinksGuard);
    sinks.removeAll(sink);
}

bool finish()
{
    return standardError().finish();
}

void takeQtMessages()
{
    qInstallMessageHandler(takeMessage);
}

} // namespace EventLog
