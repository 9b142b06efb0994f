#ifndef TCPLISTENER_H
#define TCPLISTENER_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A TCP port served here: word when a connection waits, and each taken without waiting, for a
// TcpSocket to adopt. Which connection is served is the caller's choice.
class TcpListener : public QObject
{
    Q_OBJECT

public:
    // One connection is served; a few more may wait to be told no, the same moment they knock.
    static constexpr int Backlog = 8;

    explicit TcpListener(QObject *parent = nullptr);
    ~TcpListener() override;

    // host: an IP address (v4 or v6) or "localhost"; empty means 127.0.0.1. false with
    // errorString() when it cannot be served.
    bool listen(const QString &host, quint16 port);
    // While not watched, no pending(), and connections wait in the system's queue.
    void setWatched(bool watched);
    // The next waiting connection, never waiting: its descriptor and *who, or -1 when none
    // waits (errorString() empty) or accept failed (errorString() says why).
    qintptr acceptNext(QString *who);
    // Bound to 127.0.0.0/8 or ::1 only.
    bool isLoopback() const;
    // As bound: "127.0.0.1:5555", "[::1]:5555".
    QString address() const;
    // As bound: when 0 was asked, the one the system chose.
    quint16 port() const;
    void close();
    QString errorString() const { return error; }

signals:
    void pending();

private:
    qintptr socket = -1;
    QSocketNotifier *waiting = nullptr;
    QByteArray bound;
    QString error;
};

#endif // TCPLISTENER_H
