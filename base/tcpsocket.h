#ifndef TCPSOCKET_H
#define TCPSOCKET_H

#include "bytechannel.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QSocketNotifier;
class QTimer;

// One TCP connection, made here or taken from a TcpListener: bytes moved without ever waiting,
// and word when it can be read or written again. Driven by the socket's own readiness; names are
// looked up on a thread of their own, as the name service may take its time.
class TcpSocket : public ByteChannel
{
    Q_OBJECT

public:
    // How long the name service and each address are given before they count as not answering.
    static constexpr int LookupTimeoutMs = 20000;
    static constexpr int ConnectTimeoutMs = 10000;

    explicit TcpSocket(QObject *parent = nullptr);
    ~TcpSocket() override;

    // Starts connecting; names are resolved off the event loop's thread, IPv4 and IPv6, each
    // address tried in turn. connected() or failed() follows, never from inside this call.
    void connectTo(const QString &host, quint16 port);
    // Takes a descriptor that TcpListener::acceptNext() gave; tuned like a connected one.
    void adopt(qintptr descriptor, const QString &peerName);
    bool isConnected() const { return state == State::Connected; }
    // "127.0.0.1:40000", "[::1]:40000"
    QString peerName() const { return peer; }
    // 0: none yet; -1: gone, errorString() says why.
    qint64 read(char *data, qint64 maxSize) override;
    // What the system takes now; -1: gone.
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override { return 0; }
    // Written and not yet acknowledged by the peer; -1 where the system does not tell.
    qint64 unacknowledged() const;
    void setReadWatched(bool watched) override;
    void setWriteWatched(bool watched) override;
    void close();
    QString errorString() const override { return error; }

signals:
    void connected();
    // The connect did not succeed; errorString() says why.
    void failed();

private:
    enum class State { Closed, LookingUp, Connecting, Connected };

    void lookedUp(quint64 lookup, const QList<QByteArray> &found, const QString &problem);
    void tryNext();
    void answered();
    void connectTimedOut();
    void fail(const QString &why);
    void watch(qintptr descriptor);
    void stopWatching();
    void writeReady();
    qint64 gone(int code);
    qint64 notConnected();

    State state = State::Closed;
    qintptr socket = -1;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    QTimer *timer;
    // Each lookup is numbered, so that the answer to one given up on is ignored.
    quint64 lookups = 0;
    QString host;
    quint16 port = 0;
    QList<QByteArray> addresses;
    QString lastFailure;
    QString peer;
    QString error;
};

#endif // TCPSOCKET_H
