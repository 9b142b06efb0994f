#ifndef WINDOWSEVENTLOG_H
#define WINDOWSEVENTLOG_H

#include "logsink.h"

#include <QString>

// The Windows event log, where an administrator looks for what a service said: each line of the
// log becomes an event of the Application log from the source Tarvik, a change of state as
// Information, a warning as Warning, a failure as Error. The source is registered when a service
// is installed, naming the program whose message table (eventmessages.mc) lets the Event Viewer
// show the line as it is.
class WindowsEventLog : public LogSink
{
public:
    static const QString Source;

    explicit WindowsEventLog();
    ~WindowsEventLog() override;

    void write(EventLog::Kind kind, const QString &text) override;

    // Empty on success, otherwise why not.
    static QString registerSource(const QString &messageFile);
    static QString unregisterSource();

private:
    void *source;
};

#endif // WINDOWSEVENTLOG_H
