#ifndef SERIALPORT_H
#define SERIALPORT_H

#include "deviceend.h"
#include "linesettings.h"
#include "portsettings.h"

#include <QSerialPort>
#include <QString>

class QByteArray;
class QTimer;

// The local serial port as the device's end: it applies its settings when opened, over
// QtSerialPort.
// It never blocks the GUI thread and never holds more than WriteCapacity bytes
// that the device has not yet taken, nor more than ReadBufferSize that nobody has read: beyond
// that the device is left unread, so its own buffer and flow control slow the sender.
class SerialPort : public DeviceEnd
{
    Q_OBJECT

public:
    enum QueryMode { Polling, EventDriven };

    static constexpr qint64 WriteCapacity = 64 * 1024;
    static constexpr qint64 ReadBufferSize = 16 * 1024;
    // How long closing waits for what the device has not taken yet.
    static constexpr int DrainLimitMs = 2000;

    explicit SerialPort(const QString &name, const PortSettings &settings, QueryMode mode = Polling,
                        QObject *parent = nullptr);
    ~SerialPort() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool flush();
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    qint64 writeRoom() const override;

    // Holds the line in break for ms milliseconds, without waiting for it to end; bytes written
    // meanwhile wait and go once it has ended. Empty once the break is on the line, otherwise why
    // not. Another break during one makes it last ms from then.
    QString sendBreak(int ms) override;
    bool isInBreak() const;

    // What the driver says the line lost (overruns and the like) while this port was open.
    qint64 lostOnLine() const override { return lostTotal; }

    // What the device runs with since the last open(), as read back from it once the settings
    // were applied: a driver may keep another setting than the one it was given, and say nothing.
    // What was chosen, where the device does not tell.
    LineSettings lineInForce() const override { return running; }

    // Why the last open() failed, in a few words for the user; empty once the port opens.
    QString failureReason() const override { return reason; }

    // As the driver tells them, last asked when the port opened or while watched.
    int modemLinesKnown() const override { return linesKnown; }
    int modemLines() const override { return lines; }
    bool setOutputLine(ModemLine line, bool on) override;
    // The driver is asked every LinesPollMs while watched.
    void watchModemLines(bool on) override;
    static constexpr int LinesPollMs = 200;

    // A device without modem lines is answered DTR and RTS as they were last set, as it would
    // run them if it had the lines. A break set here lasts until it is let go.
    LineControl applyLine(const LineControl &asked) override;
    bool restoreLine() override;

    // "COMn" as it is found on this machine (the device file that is opened).
    static QString systemLocation(const QString &portName);
    // Only tests point this away from /dev; Windows ignores it.
    static void setDeviceDirectory(const QString &directory);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool claim(const QString &device, OpenMode mode);
    bool refuse(const QString &why);
    void applySettings();
    void applyModemLines();
    void endBreak();
    void warnIfRefused(const QString &refusal, const char *setting);
    QString refusal(bool applied) const;
    void warnOfDifferences(const LineSettings &chosen, const QStringList &refusals);
    qint32 rateInForce(qint32 chosen);
    void closeIfDeviceLost(QSerialPort::SerialPortError error);
    void warnOfLineLosses();
    void drainOutput();
    qint64 acceptedSize(qint64 size);
    qint64 writeInOrder(const char *data, qint64 size);
    void warn(const QString &message) const;
    void readModemLines();
    void keepLineAtOpen();
    bool setLine(const LineControl &asked);
    qint32 lineValue(LineControl::Item item) const;
    void readLineBack(const LineSettings &asked);
    bool holdBreak(bool on);

    QString portName;
    PortSettings settings;
    LineSettings running;
    QSerialPort *port;
    QTimer *breakTimer;
    QTimer *linesTimer;
    int linesKnown = 0;
    int lines = 0;
    bool linesRefused = false;
    QByteArray heldInBreak;
    QString reason;
    bool overflowing = false;
    qint64 lineLosses = -1;
    qint64 lostTotal = 0;
    bool losing = false;
    // What a peer may change, and is returned to once it has.
    LineSettings atOpen;
    int outputsAtOpen = 0;
    // DTR and RTS as last set, for a device that does not tell its lines.
    int outputsSet = 0;
    bool lineChanged = false;
    bool heldBreak = false;
};

#endif // SERIALPORT_H
