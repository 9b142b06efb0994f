#include "logfile.h"
#include "systemtext.h"

LogFile::LogFile(const QString &path)
{
    if (path.isEmpty() || !open(path))
        return;
    EventLog::addSink(this);
}

LogFile::~LogFile()
{
    if (handle == -1)
        return;
    EventLog::removeSink(this);
    close();
}

void LogFile::write(EventLog::Kind, const QString &text)
{
    append(SystemText::toBytes(EventLog::stamped(text)));
}
