#include "accessserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr quint8 Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;
constexpr quint8 ComPortOption = 44;

QByteArray escaped(const QByteArray &value)
{
    QByteArray out;
    for (const char byte : value) {
        out.append(byte);
        if (quint8(byte) == Iac)
            out.append(byte);
    }
    return out;
}

// The whole stream decoded from its start each time: slow, and plainly right.
AccessServer::Received decoded(const QByteArray &wire)
{
    AccessServer::Received got;
    for (qsizetype at = 0; at < wire.size(); ++at) {
        const quint8 byte = quint8(wire[at]);
        if (byte != Iac) {
            got.data.append(char(byte));
            continue;
        }
        if (at + 1 >= wire.size())
            break;
        const quint8 next = quint8(wire[++at]);
        if (next == Iac) {
            got.data.append(char(Iac));
        } else if (next >= Will && next <= Dont && at + 1 < wire.size()) {
            got.commands.append({next, quint8(wire[++at])});
        } else if (next == Sb) {
            QByteArray value;
            qsizetype end = at + 1;
            while (end + 1 < wire.size() &&
                   !(quint8(wire[end]) == Iac && quint8(wire[end + 1]) == Se)) {
                if (quint8(wire[end]) == Iac)
                    ++end;
                value.append(wire[end++]);
            }
            if (end + 1 >= wire.size())
                break;
            if (!value.isEmpty() && quint8(value[0]) == ComPortOption)
                got.subnegotiations.append(value.mid(1));
            at = end + 1;
        }
    }
    return got;
}

} // namespace

AccessServer::AccessServer(QObject *parent)
    : QObject(parent)
    , server(new QTcpServer(this))
    , answerFor(&AccessServer::echoed)
{
    server->listen(QHostAddress::LocalHost, 0);
    connect(server, &QTcpServer::newConnection, this, &AccessServer::arrived);
}

AccessServer::~AccessServer() = default;

quint16 AccessServer::port() const
{
    return server->serverPort();
}

void AccessServer::arrived()
{
    QTcpSocket *next = server->nextPendingConnection();
    if (client != nullptr) {
        next->abort();
        next->deleteLater();
        return;
    }
    client = next;
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    wire.clear();
    answered = 0;
    connect(client, &QTcpSocket::readyRead, this, &AccessServer::readClient);
    send(greeting);
}

void AccessServer::readClient()
{
    wire.append(client->readAll());
    const Received got = decoded(wire);
    for (; answered < got.subnegotiations.size(); ++answered) {
        const QByteArray asked = got.subnegotiations.at(answered);
        if (!asked.isEmpty())
            send(answerFor(quint8(asked[0]), asked.mid(1)));
    }
}

void AccessServer::send(const QByteArray &bytes)
{
    if (client == nullptr || bytes.isEmpty())
        return;
    if (!dribbling) {
        client->write(bytes);
        client->flush();
        return;
    }
    for (const char byte : bytes) {
        client->write(&byte, 1);
        client->flush();
        client->waitForBytesWritten(1000);
    }
}

void AccessServer::dropClient()
{
    if (client == nullptr)
        return;
    client->abort();
    client->deleteLater();
    client = nullptr;
}

AccessServer::Received AccessServer::received() const
{
    return decoded(wire);
}

bool AccessServer::awaitClient(int timeoutMs)
{
    return QTest::qWaitFor([this] { return client != nullptr; }, timeoutMs);
}

bool AccessServer::awaitData(qsizetype size, int timeoutMs)
{
    return QTest::qWaitFor([&] { return received().data.size() >= size; }, timeoutMs);
}

bool AccessServer::awaitSubnegotiation(const QByteArray &prefix, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            for (const QByteArray &asked : received().subnegotiations) {
                if (asked.startsWith(prefix))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

QByteArray AccessServer::echoed(quint8 command, const QByteArray &value)
{
    return comPort(quint8(command + 100), value);
}

QByteArray AccessServer::comPort(quint8 command, const QByteArray &value)
{
    return (QByteArray(1, char(Iac)) + char(Sb) + char(ComPortOption)) +
           escaped(char(command) + value) + (QByteArray(1, char(Iac)) + char(Se));
}

QByteArray AccessServer::command(quint8 verb, quint8 option)
{
    return QByteArray(1, char(Iac)) + char(verb) + char(option);
}
