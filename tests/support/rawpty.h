#ifndef RAWPTY_H
#define RAWPTY_H

#include <QString>

// A pseudo-terminal made to stand in for a serial device. The master is non-blocking; the slave
// is held open so that the line keeps its settings and the master never reads an end of file
// while no port has the slave open. Both close on exec, so that no child process keeps a line
// alive that a test hangs up.
struct RawPty
{
    int master = -1;
    int slave = -1;
    // The terminal's own device file, /dev/pts/<n>.
    QString slavePath;
    // Empty once every step succeeded; otherwise both descriptors are closed again.
    QString error;
};

// Raw mode, so that the port sees exactly the bytes sent and nothing echoes, and the slave
// reachable as alias, a symlink that replaces whatever stood there.
RawPty openRawPty(const QString &alias);

#endif // RAWPTY_H
