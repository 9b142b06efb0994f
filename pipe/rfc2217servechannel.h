#ifndef RFC2217SERVECHANNEL_H
#define RFC2217SERVECHANNEL_H

#include "linecontrol.h"
#include "servingchannel.h"
#include "telnetcodec.h"

#include <QByteArray>
#include <QString>

class TcpServeChannel;

// A TCP port served by RFC 2217, for clients that reach a serial port as rfc2217://HOST:PORT:
// the client's bytes pass as telnet data, with 0xFF doubled, and its COM-PORT-OPTION commands
// become lineAsked(), each answered with what answer() gives back, as RFC 2217 has no refusal:
// the answer is what the device runs. Each client starts a telnet session afresh.
class Rfc2217ServeChannel : public ServingChannel
{
    Q_OBJECT

public:
    // What may wait here for the client; beyond it nothing more is taken, so that a client that
    // reads slowly, or has suspended the flow, slows the device.
    static constexpr qint64 OutLimit = 16 * 1024;

    explicit Rfc2217ServeChannel(QObject *parent = nullptr);

    TcpServeChannel *tcp() const { return inner; }
    // Given while lineAsked() is handled.
    void answer(const LineControl &inForce);
    // Told to the client by NOTIFY-MODEMSTATE and -LINESTATE, under the masks it set.
    void tellLines(const DeviceLines &lines);

    void setAccess(int, const QString &) override {}
    bool listen(const QString &url) override;
    void setAcceptWatched(bool watched) override;
    Arrival acceptNext(QString *who) override;
    void admitNewcomer() override;
    void refuseNewcomer() override;
    void closeClient() override;
    qint64 unreadOfLeftClient() const override;
    void close() override;

    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override { return 0; }
    void setReadWatched(bool watched) override;
    void setWriteWatched(bool watched) override;
    QString errorString() const override;

signals:
    void lineAsked(LineControl asked);

private:
    void take(const QByteArray &bytes, QByteArray *data);
    void command(quint8 code, const QByteArray &value);
    void control(quint8 value);
    LineControl ask(LineControl::Item item, qint32 value);
    void reply(quint8 code, const QByteArray &value);
    void suspend(bool on);
    void flush();
    void sendWaiting();
    void watchWrites();

    TcpServeChannel *inner;
    TelnetCodec codec{TelnetCodec::Role::Server};
    QByteArray out;
    LineControl answered;
    bool hasAnswer = false;
    bool outerWatch = false;
    bool suspended = false;
    bool failed = false;
    quint8 modemMask = 0xff;
    quint8 lineMask = 0;
    // The modem state last told; -1 before the first.
    int modemTold = -1;
    qint64 lostTold = 0;
};

#endif // RFC2217SERVECHANNEL_H
