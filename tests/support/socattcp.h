#ifndef SOCATTCP_H
#define SOCATTCP_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// socat at the far end of a TCP pipe, its standard input and output joined to one connection:
// the server Tarvik connects to, or a client of Tarvik serving, from a port of its own so that
// the server's log can name it. Loopback only.
class SocatTcp
{
public:
    static constexpr int WaitMs = 10000;

    // Serving host:port for one connection.
    static SocatTcp *server(const QString &host, quint16 port);
    // Connecting to host:port from fromPort of the same host.
    static SocatTcp *client(const QString &host, quint16 port, quint16 fromPort);
    ~SocatTcp();
    SocatTcp(const SocatTcp &) = delete;
    SocatTcp &operator=(const SocatTcp &) = delete;

    // Runs until count bytes have come, or the connection ended, or WaitMs passed.
    QByteArray receive(qsizetype count);
    void send(const QByteArray &bytes) { process.write(bytes); }
    // Whether socat ended within WaitMs, as it does once the connection is closed.
    bool hasEnded();
    // Whether a connection to or from it is established, within WaitMs.
    bool awaitConnected();

    QProcess process;
    QByteArray received;
    quint16 localPort = 0;

private:
    explicit SocatTcp(const QString &address, quint16 localPort);
};

// A TCP port of host that nothing listens on right now.
quint16 freePort(const QString &host);

#endif // SOCATTCP_H
