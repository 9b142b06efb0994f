#include "logfile.h"
#include "systemtext.h"

#include <QCoreApplication>

LogFile::LogFile(const QString &path)
{
    if (path.isEmpty())
        return;
    handle = OutputFile::open(path, true, OutputFile::Readers::Anyone, &error);
    if (handle == OutputFile::InvalidHandle)
        return;
    // Several bridges may share the file: each line says whose it is, as syslog's do.
    const QString tag = QStringLiteral("tarvik[%1]: ").arg(QCoreApplication::applicationPid());
    stream = std::make_unique<LogStream>(
        [tag](EventLog::Kind, const QString &text) {
            return SystemText::toBytes(EventLog::stamped(tag + text)) + OutputFile::lineEnd();
        },
        [file = handle](const QByteArray &lines) { OutputFile::write(file, lines); });
    EventLog::addSink(this);
}

// A file whose last lines were not taken stays open: its descriptor's number could otherwise go
// to a file opened later, into which the writer would go on writing.
LogFile::~LogFile()
{
    if (handle == OutputFile::InvalidHandle)
        return;
    EventLog::removeSink(this);
    if (stream->finish())
        OutputFile::close(handle);
}

void LogFile::write(EventLog::Kind kind, const QString &text)
{
    stream->write(kind, text);
}
