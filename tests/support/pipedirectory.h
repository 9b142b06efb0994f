#ifndef PIPEDIRECTORY_H
#define PIPEDIRECTORY_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

struct sockaddr_un;

// A private temporary directory that is the process's TMPDIR while it exists, so that a pipe
// link made meanwhile looks for its socket here and no test touches a real /tmp/com_1.
class PipeDirectory
{
public:
    static constexpr const char *PipeName = "com_1";

    explicit PipeDirectory();
    ~PipeDirectory();
    PipeDirectory(const PipeDirectory &) = delete;
    PipeDirectory &operator=(const PipeDirectory &) = delete;

    bool isValid() const { return tempDir.isValid(); }
    QString path() const { return tempDir.path(); }
    // Where the pipe link looks for its socket.
    QString pipePath() const { return tempDir.filePath(QString::fromLatin1(PipeName)); }

    // The socket address of pipePath(); false when the path does not fit in one.
    bool socketAddress(sockaddr_un *address) const;
    // A new Unix stream socket bound at pipePath() (with SOCK_CLOEXEC and the given extra type
    // flags), after whatever was there is removed; -1 on failure.
    int bindSocket(int typeFlags = 0) const;

private:
    QTemporaryDir tempDir;
    QByteArray savedTmpDir;
    bool hadTmpDir;
};

#endif // PIPEDIRECTORY_H
