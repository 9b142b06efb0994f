#ifndef DEVICEEND_H
#define DEVICEEND_H

#include "linecontrol.h"
#include "linesettings.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The device's end of the bridge, whatever the device is: the local serial port, or one reached
// some other way. It is opened for reading and writing with the settings it was made with, and
// never holds more than writeRoom() bytes that the device has not taken, so that a device that
// takes nothing more slows the pipe instead of losing bytes. readyRead() and bytesWritten() tell
// when it is worth asking again.
class DeviceEnd : public QIODevice
{
    Q_OBJECT

public:
    using QIODevice::QIODevice;

    bool isSequential() const override { return true; }
    // How much more write() takes now without dropping anything.
    virtual qint64 writeRoom() const = 0;
    // Reached over a network, the device may not be there yet when open() returns true: until it
    // is, writeRoom() is 0 and nothing is read, and then ready() or openFailed() follows.
    virtual bool isReady() const { return isOpen(); }

    // QIODevice complains about every write to a closed device; bytes written to an end that is
    // not open are dropped quietly instead.
    qint64 write(const char *data, qint64 size);
    qint64 write(const char *data);
    qint64 write(const QByteArray &data);

    // Holds the line in break for ms milliseconds, without waiting for it to end. Empty once the
    // break is on the line, otherwise why not.
    virtual QString sendBreak(int ms) = 0;
    // What the line lost (overruns and the like) while this end was open.
    virtual qint64 lostOnLine() const = 0;
    // What the device runs with since the last open(), which may be other than what was chosen.
    virtual LineSettings lineInForce() const = 0;
    // Why the last open() failed, in a few words for the user; empty once it opens.
    virtual QString failureReason() const = 0;

    // The modem lines, one bit each.
    enum ModemLine { CTS = 0x01, DSR = 0x02, DCD = 0x04, RI = 0x08, DTR = 0x10, RTS = 0x20 };
    // Which lines the device tells; none where it has no modem lines or is not open.
    virtual int modemLinesKnown() const { return 0; }
    // Those of them that are on.
    virtual int modemLines() const { return 0; }
    // Sets DTR or RTS; false where the device cannot.
    virtual bool setOutputLine(ModemLine line, bool on)
    {
        Q_UNUSED(line);
        Q_UNUSED(on);
        return false;
    }
    // While on, modemLinesChanged() tells when the lines change. Asking the device costs a call
    // each time, so it is asked only while someone looks.
    virtual void watchModemLines(bool on) { Q_UNUSED(on); }

    // Sets what asked asks for, for a peer that drives the line (an RFC 2217 client), and
    // answers with what the device runs afterwards, read back from it: the same value again
    // changes nothing on the line. Unknown where the device cannot be set so.
    virtual LineControl applyLine(const LineControl &asked)
    {
        return LineControl{asked.item, LineControl::Unknown, false};
    }
    // Back to what the device ran when it was opened, once a peer has changed it; false when
    // nothing had been changed.
    virtual bool restoreLine() { return false; }

signals:
    void modemLinesChanged();
    // The device that open() went to reach is there.
    void ready();
    // An open() that returned true found no device after all: the end is closed again, and
    // failureReason() says why.
    void openFailed();
    // The device went away while open (an adapter unplugged, a pseudo-terminal's far end closed,
    // a connection lost); the end stays open until closed, taking nothing in and
    // dropping what it is given. Told by whoever opened it.
    void deviceLost();
};

#endif // DEVICEEND_H
