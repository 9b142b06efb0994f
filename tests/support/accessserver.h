#ifndef ACCESSSERVER_H
#define ACCESSSERVER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A scripted RFC 2217 access server on 127.0.0.1, one client at a time: it greets with the
// bytes it is given, answers each COM-PORT subnegotiation as its answer function says, and keeps
// what the client sent, decoded here on its own (not by the client's codec).
class AccessServer : public QObject
{
    Q_OBJECT

public:
    // What the client asked (command and value, 0xFF undoubled) to what goes back on the wire;
    // empty: no answer.
    using Answer = std::function<QByteArray(quint8 command, const QByteArray &value)>;
    struct Received
    {
        QByteArray data;
        // Each WILL/WONT/DO/DONT as verb and option.
        QList<QPair<quint8, quint8>> commands;
        // Each COM-PORT subnegotiation: command byte first, then its value.
        QList<QByteArray> subnegotiations;
    };

    explicit AccessServer(QObject *parent = nullptr);
    ~AccessServer() override;

    quint16 port() const;
    void setGreeting(const QByteArray &bytes) { greeting = bytes; }
    void setAnswer(const Answer &answer) { answerFor = answer; }
    // Every byte in a write of its own, so that the client reads commands cut anywhere.
    void setDribbling(bool on) { dribbling = on; }

    bool awaitClient(int timeoutMs = 10000);
    bool hasClient() const { return client != nullptr; }
    // Raw bytes to the client, as they are.
    void send(const QByteArray &bytes);
    void dropClient();
    Received received() const;
    // Runs the event loop until the client's decoded data holds size bytes.
    bool awaitData(qsizetype size, int timeoutMs = 10000);
    bool awaitSubnegotiation(const QByteArray &prefix, int timeoutMs = 10000);

    // The answer a plain server gives: the value asked for, under the command plus 100.
    static QByteArray echoed(quint8 command, const QByteArray &value);
    static QByteArray comPort(quint8 command, const QByteArray &value);
    static QByteArray command(quint8 verb, quint8 option);

private:
    void arrived();
    void readClient();

    QTcpServer *server;
    QTcpSocket *client = nullptr;
    QByteArray greeting;
    Answer answerFor;
    bool dribbling = false;
    QByteArray wire;
    qsizetype answered = 0;
};

#endif // ACCESSSERVER_H
