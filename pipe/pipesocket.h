#ifndef PIPESOCKET_H
#define PIPESOCKET_H

#include "pipeplatform.h"

#include <QByteArray>
#include <QObject>

class QTimer;

// Client end of the local pipe that the VM software serves. Polled from the GUI
// thread: every call here runs to its end before anything else happens, and none
// waits for the server. What the server does not take at once waits here, up to
// WriteCapacity bytes, and goes out on later polls, oldest first.
class PipeSocket : public QObject
{
    Q_OBJECT

public:
    enum LinkState { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

    static constexpr int PollIntervalMs = 10;
    static constexpr int ReadBufferSize = 1024;
    static constexpr unsigned WaitTimeoutMs = 5000;
    // As much as the serial side keeps for its device.
    static constexpr qsizetype WriteCapacity = 64 * 1024;

    explicit PipeSocket(QObject *parent = nullptr);
    ~PipeSocket() override;

    bool open();
    void close();
    qint32 write(QByteArray data);
    int state() const { return linkState; }

signals:
    void readyRead(QByteArray data);
    void PipeSocket_PipeBrokenSign();

public slots:
    void readpipeslot();

private:
    void pipeBroken();
    bool sendNow(const char *data, qsizetype size, qsizetype *taken);
    void sendPending();
    void warn(const QString &message) const;

    PipePlatform::Handle pipeHandle;
    QTimer *pollTimer;
    qint32 linkState;
    char readBuffer[ReadBufferSize];
    quint32 bytesPeeked;
    quint32 bytesRead;
    QByteArray pending;
    bool overflowing = false;
};

#endif // PIPESOCKET_H
