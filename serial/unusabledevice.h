#ifndef UNUSABLEDEVICE_H
#define UNUSABLEDEVICE_H

#include "deviceend.h"

// The end for a name that reaches no device at all, such as a malformed URL: it never opens, and
// says why, as any end that did not open does.
class UnusableDevice : public DeviceEnd
{
    Q_OBJECT

public:
    explicit UnusableDevice(const QString &reason, QObject *parent = nullptr);

    bool open(OpenMode mode) override;
    qint64 writeRoom() const override { return 0; }
    QString sendBreak(int ms) override;
    qint64 lostOnLine() const override { return 0; }
    LineSettings lineInForce() const override { return LineSettings(); }
    QString failureReason() const override { return reason; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    const QString reason;
};

#endif // UNUSABLEDEVICE_H
