#ifndef TCPSERVECHANNEL_H
#define TCPSERVECHANNEL_H

#include "servingchannel.h"

#include <QString>

class TcpListener;
class TcpSocket;

// Serving a TCP port, named by a URL of its scheme (tcp://): every client is let in, as TCP tells
// nothing of who is at the other end but its address.
class TcpServeChannel : public ServingChannel
{
    Q_OBJECT

public:
    explicit TcpServeChannel(const QString &scheme = QStringLiteral("tcp"),
                             QObject *parent = nullptr);
    ~TcpServeChannel() override;

    // A TCP port has no permission bits or group.
    void setAccess(int, const QString &) override {}
    bool listen(const QString &url) override;
    void setAcceptWatched(bool watched) override;
    Arrival acceptNext(QString *who) override;
    void admitNewcomer() override;
    void refuseNewcomer() override;
    void closeClient() override;
    qint64 unreadOfLeftClient() const override;
    void close() override;

    // Of the current client.
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override { return 0; }
    void setReadWatched(bool watched) override;
    void setWriteWatched(bool watched) override;
    QString errorString() const override { return error; }

    // As bound: "tcp://127.0.0.1:5555", with the port chosen when 0 was asked; empty when not
    // serving.
    QString location() const;
    // Whether only this machine can reach it.
    bool isLoopback() const;

private:
    qint64 clientFailed();

    QString scheme;
    TcpListener *listener;
    TcpSocket *client;
    qintptr newcomer = -1;
    QString newcomerName;
    bool serving = false;
    QString error;
};

#endif // TCPSERVECHANNEL_H
