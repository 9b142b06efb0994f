#ifndef LOGFILE_H
#define LOGFILE_H

#include "logsink.h"
#include "logstream.h"
#include "outputfile.h"

#include <QString>

#include <memory>

// The file that --log names: each line of the log appended to it as the terminal shows it, with
// the local time and the process first, whatever else the file holds or another program appends
// meanwhile. A
// line that cannot be written is skipped, as on standard error, and one that finds the file's
// reader behind is counted and said as standard error's are.
class LogFile : public LogSink
{
public:
    // Opens path, made if it is not there; an empty path opens nothing and fails nothing. A FIFO
    // that no program reads is refused rather than waited for.
    explicit LogFile(const QString &path);
    // Waits a moment at most for the last lines.
    ~LogFile() override;

    // Whether a file was named and could not be opened; errorString() says why.
    bool failed() const { return !error.isEmpty(); }
    QString errorString() const { return error; }

    void write(EventLog::Kind kind, const QString &text) override;

private:
    qintptr handle = OutputFile::InvalidHandle;
    QString error;
    std::unique_ptr<LogStream> stream;
};

#endif // LOGFILE_H
