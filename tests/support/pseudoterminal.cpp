/*
 * Gives a test the far end of a serial line over a real pseudo-terminal. The constructor opens the
 * pair and its alias through openRawPty(); write() and read() then move bytes on the non-blocking
 * master, running Qt events between short polls so that a port in the same thread can do its part.
 * Line settings are read from the kernel at every call, not cached. Once the master is closed it
 * is -1, and calls that need it return zero, empty or false.
 */
#include "pseudoterminal.h"

#include "rawpty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Short enough that the port's notifiers run often while a call waits.
constexpr int PollSliceMs = 5;
constexpr int ReadChunkSize = 64 * 1024;
constexpr qint32 MinimumDataBits = 5;

QString systemError(const char *call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), qt_error_string(errno));
}

int dataBitsOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5:
        return MinimumDataBits;
    case CS6:
        return MinimumDataBits + 1;
    case CS7:
        return MinimumDataBits + 2;
    default:
        return MinimumDataBits + 3;
    }
}

bool probeDataBitsAndParity()
{
    // Sets 7 data bits with parity on a throwaway terminal and reads them back. The read-back
    // decides, because the kernel can accept the call and still mask the bits.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    termios2 settings{};
    bool kept = master >= 0 && ::ioctl(master, TCGETS2, &settings) == 0;
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | PARENB;
    kept = kept && ::ioctl(master, TCSETS2, &settings) == 0 &&
           ::ioctl(master, TCGETS2, &settings) == 0;
    kept = kept && (settings.c_cflag & CSIZE) == CS7 && (settings.c_cflag & PARENB);
    if (master >= 0)
        ::close(master);
    return kept;
}

void closeDescriptor(int *descriptor)
{
    if (*descriptor >= 0)
        ::close(*descriptor);
    *descriptor = -1;
}

} // namespace

PseudoTerminal::PseudoTerminal(const QString &name, const QString &directory)
    : aliasName(name)
    , directoryPath(directory)
{
    if (directoryPath.isEmpty()) {
        ownDirectory = std::make_unique<QTemporaryDir>();
        directoryPath = ownDirectory->path();
    }
    // openRawPty() has already closed its descriptors on failure, so closeMaster() finds -1 for
    // both and leaves any alias alone.
    if (!setUp())
        closeMaster();
}

PseudoTerminal::~PseudoTerminal()
{
    closeMaster();
}

bool PseudoTerminal::isOpen() const
{
    return master >= 0;
}

QString PseudoTerminal::errorString() const
{
    return error;
}

QString PseudoTerminal::name() const
{
    return aliasName;
}

QString PseudoTerminal::directory() const
{
    return directoryPath;
}

QString PseudoTerminal::aliasPath() const
{
    return QDir(directoryPath).filePath(aliasName);
}

QString PseudoTerminal::slavePath() const
{
    return slaveName;
}

qint64 PseudoTerminal::write(const QByteArray &data, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    qint64 written = 0;
    while (master >= 0 && written < data.size()) {
        const ssize_t count = ::write(master, data.constData() + written, data.size() - written);
        if (count > 0) {
            written += count;
            continue;
        }
        // EAGAIN means the terminal is full and EINTR that a signal came; both are retried until
        // the deadline. The deadline is checked only after a refused write, so a timeout of 0
        // still sends what fits.
        if (errno != EAGAIN && errno != EINTR) {
            fail("write");
            break;
        }
        if (deadline.hasExpired())
            break;
        waitFor(POLLOUT, int(deadline.remainingTime()));
    }
    return written;
}

QByteArray PseudoTerminal::read(qint64 size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray data;
    while (master >= 0 && data.size() < size) {
        // Asks just for what is still lacking: with size 10 and 6 bytes in hand it takes at most
        // 4, and later bytes stay in the terminal for the next call.
        data += readUpTo(size - data.size());
        if (data.size() >= size || deadline.hasExpired())
            break;
        waitFor(POLLIN, int(deadline.remainingTime()));
    }
    return data;
}

QByteArray PseudoTerminal::readAvailable()
{
    return readUpTo(std::numeric_limits<qint64>::max());
}

PseudoTerminal::LineSettings PseudoTerminal::lineSettings() const
{
    LineSettings line;
    termios2 settings{};
    // On Linux the master's termios calls reach the slave's settings, which
    // are the ones a port opening the slave sets.
    if (master < 0 || ::ioctl(master, TCGETS2, &settings) != 0)
        return line;
    line.baudRate = qint32(settings.c_ospeed);
    // The speed itself is in c_ospeed either way; BOTHER in the rate bits shows that it was given
    // as a plain number and not as a B constant.
    line.customRate = (settings.c_cflag & CBAUD) == BOTHER;
    line.dataBits = dataBitsOf(settings.c_cflag);
    line.twoStopBits = settings.c_cflag & CSTOPB;
    line.parity = settings.c_cflag & PARENB;
    line.oddParity = settings.c_cflag & PARODD;
    line.stickParity = settings.c_cflag & CMSPAR;
    line.hardwareFlow = settings.c_cflag & CRTSCTS;
    line.softwareFlow = settings.c_iflag & (IXON | IXOFF);
    return line;
}

bool PseudoTerminal::hangsUpOnClose() const
{
    termios2 settings{};
    return master >= 0 && ::ioctl(master, TCGETS2, &settings) == 0 &&
           (settings.c_cflag & HUPCL) != 0;
}

bool PseudoTerminal::setHangUpOnClose(bool on)
{
    termios2 settings{};
    if (master < 0 || ::ioctl(master, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag = on ? (settings.c_cflag | HUPCL) : (settings.c_cflag & ~tcflag_t(HUPCL));
    // Reading the flag back catches a kernel that reports success without keeping it.
    return ::ioctl(master, TCSETS2, &settings) == 0 && hangsUpOnClose() == on;
}

bool PseudoTerminal::keepsDataBitsAndParity()
{
    // The static makes the probe run once per process.
    static const bool kept = probeDataBitsAndParity();
    return kept;
}

void PseudoTerminal::closeMaster(AliasFate alias)
{
    // The alias goes first, while an open descriptor still proves that the number is this
    // terminal's. With LeftDangling the slave stays open, and the destructor's own call later
    // removes the alias and closes it.
    if (alias == AliasFate::Removed) {
        removeAlias();
        closeDescriptor(&slave);
    }
    // The device file goes with the master; a slave still held keeps the
    // number taken while a dangling alias points at it.
    closeDescriptor(&master);
}

void PseudoTerminal::removeAlias()
{
    // While either side is held, the number is this terminal's, and a link to
    // its device file cannot be another's.
    const bool numberHeld = master >= 0 || slave >= 0;
    // In a shared directory a newer terminal may have taken over the name; its link has another
    // target and is left in place.
    if (numberHeld && QFileInfo(aliasPath()).symLinkTarget() == slaveName)
        QFile::remove(aliasPath());
}

bool PseudoTerminal::setUp()
{
    if (ownDirectory && !ownDirectory->isValid()) {
        error = ownDirectory->errorString();
        return false;
    }
    const RawPty pty = openRawPty(aliasPath());
    master = pty.master;
    slave = pty.slave;
    slaveName = pty.slavePath;
    error = pty.error;
    return master >= 0;
}

bool PseudoTerminal::fail(const char *call)
{
    error = systemError(call);
    return false;
}

QByteArray PseudoTerminal::readUpTo(qint64 maxSize)
{
    QByteArray data;
    char chunk[ReadChunkSize];
    ssize_t count = 0;
    // Drains the master until maxSize is reached or read() gives no more, which on this
    // non-blocking descriptor includes EAGAIN for an empty terminal.
    while (master >= 0 && data.size() < maxSize &&
           (count = ::read(master, chunk, qMin<qint64>(sizeof chunk, maxSize - data.size()))) > 0)
        data.append(chunk, count);
    return data;
}

void PseudoTerminal::waitFor(short events, int timeoutMs)
{
    // Events run before the poll so that the port can take or send bytes first. A handler may
    // close the master meanwhile; poll() ignores a descriptor of -1, and the callers' loops test
    // master again. The wait is clamped: 3000 ms left gives 5, and a negative value gives 0.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pollfd ready{master, events, 0};
    ::poll(&ready, 1, qBound(0, timeoutMs, PollSliceMs));
}
