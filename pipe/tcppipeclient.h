#ifndef TCPPIPECLIENT_H
#define TCPPIPECLIENT_H

#include "pipeend.h"

#include <QString>

class TcpSocket;

// Client of the pipe that VM software serves on a TCP port, named by a tcp:// URL (QEMU's
// "-serial tcp:127.0.0.1:5555,server=on", VirtualBox's TCP server mode). The bytes move as
// through the local pipe's client: what the server does not take at once waits here, and
// reading stops while the receiver is paused.
class TcpPipeClient : public PipeEnd
{
    Q_OBJECT

public:
    explicit TcpPipeClient(QObject *parent = nullptr);
    ~TcpPipeClient() override;

    // The URL as given.
    QString location() const override { return pipeName; }
    // Never Connected on return: connected or attemptFailed() follows.
    bool open() override;
    void close() override;
    bool isServer() const override { return false; }
    // The server's address, while connected.
    QString peer() const override;

private:
    void connected();
    void connectFailed();
    void broken();

    TcpSocket *socket;
};

#endif // TCPPIPECLIENT_H
