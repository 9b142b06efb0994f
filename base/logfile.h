#ifndef LOGFILE_H
#define LOGFILE_H

#include "logsink.h"

#include <QByteArray>
#include <QString>

// The file that --log names: each line of the log appended to it as the terminal shows it, with
// the local time first, whatever else the file holds or another program appends meanwhile. A
// line that cannot be written is skipped, as on standard error.
class LogFile : public LogSink
{
public:
    // Opens path, made if it is not there; an empty path opens nothing and fails nothing.
    explicit LogFile(const QString &path);
    ~LogFile() override;

    // Whether a file was named and could not be opened; errorString() says why.
    bool failed() const { return !error.isEmpty(); }
    QString errorString() const { return error; }

    void write(EventLog::Kind kind, const QString &text) override;

private:
    // As the system opens a file for appending, every write at its end; the name's bytes as given.
    bool open(const QString &path);
    // The line with the end of line of the system's own text files.
    void append(const QByteArray &line);
    void close();

    qintptr handle = -1;
    QString error;
};

#endif // LOGFILE_H
