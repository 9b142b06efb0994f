#include "logfile.h"
#include "systemtext.h"

LogFile::LogFile(const QString &path)
{
    if (path.isEmpty())
        return;
    handle = OutputFile::open(path, true, OutputFile::Readers::Anyone, &error);
    if (handle == OutputFile::InvalidHandle)
        return;
    stream = std::make_unique<LogStream>(
        [](EventLog::Kind, const QString &text) {
            return SystemText::toBytes(EventLog::stamped(text)) + OutputFile::lineEnd();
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
