#ifndef PTYLINE_H
#define PTYLINE_H

#include "rawpty.h"

#include <QString>

// A serial line made of a real pseudo-terminal whose far end is played on the master: handed
// over whole, as a descriptor, to a StreamPump, or used where the line keeps it. The port's
// side is <directory>/<name>, a symlink to the slave.
class PtyLine
{
public:
    explicit PtyLine(const QString &name, const QString &directory);
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    bool isValid() const { return pty.error.isEmpty(); }
    QString errorString() const { return pty.error; }
    QString slavePath() const { return pty.slavePath; }
    // The master, raw and non-blocking, while the line still holds it; -1 once taken.
    int masterFd() const { return pty.master; }
    // From here on the caller closes the master, and closing it hangs the line up.
    int takeMaster();
    // The line is held by its master alone from here on, as a VM holds the terminal it serves:
    // no process then has the port's side open but a port.
    void releaseSlave();

private:
    RawPty pty;
};

#endif // PTYLINE_H
