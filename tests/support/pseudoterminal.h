#ifndef PSEUDOTERMINAL_H
#define PSEUDOTERMINAL_H

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryDir;

// A real pseudo-terminal standing in for a serial device. Its slave side is
// reachable as <directory>/<name> (a symlink), so that a test points
// SerialPort::setDeviceDirectory() at directory() and opens "COMn"; the test
// plays the far end of the line through the master side.
class PseudoTerminal
{
public:
    // The line settings the kernel holds for the terminal, as a port set them.
    struct LineSettings
    {
        qint32 baudRate = 0;       // bits per second; 134 is the B134 setting, 134.5 baud
        bool customRate = false;   // set through the kernel's custom-rate call (BOTHER)
        int dataBits = 0;          // CSIZE
        bool twoStopBits = false;  // CSTOPB; a UART sends 1.5 stop bits with 5 data bits
        bool parity = false;       // PARENB
        bool oddParity = false;    // PARODD
        bool stickParity = false;  // CMSPAR: mark parity when odd, space parity when even
        bool hardwareFlow = false; // CRTSCTS
        bool softwareFlow = false; // IXON or IXOFF
    };

    static constexpr int DefaultTimeoutMs = 10000;

    // An empty directory gives the terminal a private temporary one; several
    // terminals may share a directory, a new one replacing an alias of the same name.
    explicit PseudoTerminal(const QString &name = QStringLiteral("COM1"),
                            const QString &directory = QString());
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // False when setting up failed (see errorString()) or after closeMaster().
    bool isOpen() const;
    QString errorString() const;

    QString name() const;
    QString directory() const;
    QString aliasPath() const;
    // The terminal's own device file, /dev/pts/<n>.
    QString slavePath() const;

    // Sends data down the line to the port, running the event loop while the
    // terminal is full. Returns how many bytes went in before timeoutMs.
    qint64 write(const QByteArray &data, int timeoutMs = DefaultTimeoutMs);
    // What the port sent, until size bytes came or timeoutMs passed, running
    // the event loop meanwhile.
    QByteArray read(qint64 size, int timeoutMs = DefaultTimeoutMs);
    // What the port has sent so far, without waiting.
    QByteArray readAvailable();

    // Read back from the terminal itself; all zero once the master is closed.
    LineSettings lineSettings() const;
    // The terminal's hang-up on close (HUPCL), which a port may leave as it is or turn off.
    bool hangsUpOnClose() const;
    bool setHangUpOnClose(bool on);
    // Whether this kernel's pseudo-terminals keep the data bits and the parity
    // enable that a port sets. Linux 6 masks them: a pseudo-terminal always
    // reads back 8 data bits and no PARENB, and QtSerialPort reports some of
    // those settings as refused.
    static bool keepsDataBitsAndParity();

    // What is left of the alias once the device is gone: udev takes away the
    // name it gave an adapter, while a link made by hand stays, dangling.
    enum class AliasFate { Removed, LeftDangling };

    // The device goes away as an unplugged adapter does: the port's side of
    // the terminal is hung up and its device file is gone. A dangling alias
    // keeps the terminal's number from being handed to a new pseudo-terminal,
    // perhaps another test's, until this object goes.
    void closeMaster(AliasFate alias = AliasFate::Removed);

private:
    bool setUp();
    void removeAlias();
    bool fail(const char *call);
    QByteArray readUpTo(qint64 maxSize);
    void waitFor(short events, int timeoutMs);

    QString aliasName;
    std::unique_ptr<QTemporaryDir> ownDirectory;
    QString directoryPath;
    QString slaveName;
    QString error;
    int master = -1;
    int slave = -1;
};

#endif // PSEUDOTERMINAL_H
