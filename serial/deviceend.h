#ifndef DEVICEEND_H
#define DEVICEEND_H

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

signals:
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
