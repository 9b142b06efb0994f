/*
 * Owns a raw pseudo-terminal pair; a side given up or released is set to -1, so the destructor
 * closes just what is still held.
 */
#include "ptyline.h"

#include <QDir>

#include <utility>

#include <unistd.h>

PtyLine::PtyLine(const QString &name, const QString &directory)
    : pty(openRawPty(QDir(directory).filePath(name)))
{
}

PtyLine::~PtyLine()
{
    if (pty.master >= 0)
        ::close(pty.master);
    if (pty.slave >= 0)
        ::close(pty.slave);
}

int PtyLine::takeMaster()
{
    return std::exchange(pty.master, -1);
}

void PtyLine::releaseSlave()
{
    if (pty.slave >= 0)
        ::close(std::exchange(pty.slave, -1));
}
