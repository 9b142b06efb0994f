#ifndef RFC2217PORT_H
#define RFC2217PORT_H

#include "netdevice.h"
#include "telnetcodec.h"

#include <QSet>

class QTimer;

// A serial port that an access server offers by RFC 2217 (telnet with COM-PORT-OPTION), as
// rfc2217://HOST:PORT: the settings are sent once the option is agreed, and the server's answers
// are what the device runs with. A server that answers late, or not at all, is waited on for
// AnswerLimitMs at most; one without the option is used as plain telnet.
class Rfc2217Port : public NetDevice
{
    Q_OBJECT

public:
    static constexpr int AnswerLimitMs = 3000;
    // How long the server may hold our bytes back before that is said.
    static constexpr int SuspendNoticeMs = 5000;

    explicit Rfc2217Port(const NetAddress &address, const PortSettings &settings,
                         QObject *parent = nullptr);

    bool open(OpenMode mode) override;
    void close() override;
    // Holds the line in break for ms milliseconds; bytes written meanwhile wait for its end.
    QString sendBreak(int ms) override;
    // The server's last word on the modem lines (CD, RI, DSR, CTS and their changes).
    quint8 modemState() const { return modem; }

protected:
    void begin() override;
    void receive(const QByteArray &bytes, QByteArray *data) override;
    QByteArray encode(const char *data, qint64 size) const override;

private:
    // What is asked of the server, and so what it answers.
    enum class Setting { Rate, DataBits, Parity, StopBits, Flow, Dtr, Rts };

    void sendSettings();
    void askFor(Setting setting, quint8 command, const QByteArray &value);
    void answered(quint8 command, const QByteArray &value);
    void take(quint8 command, const QByteArray &value);
    void controlAnswered(quint8 value);
    void lineStateTold(quint8 state);
    void suspended(bool on);
    void boundPassed();
    void finishSettings();
    void endBreak();
    void sayOnce(const QString &message, bool *said);

    TelnetCodec codec;
    QTimer *answerTimer;
    QTimer *breakTimer;
    QTimer *suspendTimer;
    QSet<int> unanswered;
    bool settingsSent = false;
    bool plainTelnet = false;
    bool inBreak = false;
    bool heldByServer = false;
    bool breakEnding = false;
    bool lineErrors = false;
    bool saidBreakQuirk = false;
    bool saidSuspend = false;
    quint8 modem = 0;
};

#endif // RFC2217PORT_H
