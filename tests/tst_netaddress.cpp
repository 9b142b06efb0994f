/*
 * Checks NetAddress::parse from both sides: the URLs it must take, with the host, port and text
 * that come out of them, and the URLs it must refuse, with a part of the reason given. Each test
 * slot runs once for every row that its _data slot lays down, and reads the row by column name.
 * Both offer the same two schemes, tcp and rfc2217, and get the reason through the QString whose
 * address they pass.
 */
#include "netaddress.h"

#include <QtTest>

class TestNetAddress : public QObject
{
    Q_OBJECT

private slots:
    void urlsTaken_data();
    void urlsTaken();
    void urlsRefused_data();
    void urlsRefused();
};

void TestNetAddress::urlsTaken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ipv4") << "tcp://127.0.0.1:5555"
                          << "127.0.0.1" << 5555 << "tcp://127.0.0.1:5555";
    QTest::newRow("name") << "rfc2217://board-7.lab:4001"
                          << "board-7.lab" << 4001 << "rfc2217://board-7.lab:4001";
    QTest::newRow("ipv6") << "tcp://[::1]:65535"
                          << "::1" << 65535 << "tcp://[::1]:65535";
    QTest::newRow("scheme in capitals") << "TCP://localhost:1"
                                        << "localhost" << 1 << "tcp://localhost:1";
    QTest::newRow("host left out") << "tcp://:5555"
                                   << "" << 5555 << "tcp://:5555";
}

void TestNetAddress::urlsTaken()
{
    QFETCH(QString, text);
    // Not empty at the start, so that the comparison below proves that a successful parse clears
    // the text; an empty one would pass even if parse never wrote to it.
    QString problem = QStringLiteral("untouched");
    const NetAddress address = NetAddress::parse(text, {"tcp", "rfc2217"}, &problem);
    QCOMPARE(problem, QString());
    QVERIFY(NetAddress::isUrl(text));
    QTEST(address.host, "host");
    // QTEST looks up the column by name and needs its very type, so the port is turned into the
    // int that the column holds.
    QTEST(int(address.port), "port");
    QTEST(address.toString(), "shown");
}

void TestNetAddress::urlsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("other scheme") << "udp://127.0.0.1:5555"
                                  << "scheme must be one of tcp://";
    QTest::newRow("no scheme") << "://127.0.0.1:5555"
                               << "scheme must be one of";
    QTest::newRow("no port") << "tcp://127.0.0.1"
                             << "is no URL tcp://HOST:PORT";
    // 0 and 65536 lie just outside the range; 1 and 65535, its two ends, are among the URLs taken.
    QTest::newRow("port zero") << "tcp://127.0.0.1:0"
                               << "port must be 1 to 65535";
    QTest::newRow("port too big") << "tcp://127.0.0.1:65536"
                                  << "port must be 1 to 65535";
    QTest::newRow("port not a number") << "tcp://127.0.0.1:http"
                                       << "is no URL";
    QTest::newRow("path after") << "tcp://127.0.0.1:80/x"
                                << "is no URL";
    // Without brackets the colons of the address cannot be told from the one before the port.
    QTest::newRow("unbracketed ipv6") << "tcp://::1:5555"
                                      << "put it in brackets, as [::1]";
    QTest::newRow("bad ipv6") << "tcp://[host]:5555"
                              << "[host] is no IPv6 address";
    QTest::newRow("empty brackets") << "tcp://[]:5555"
                                    << "[] is no IPv6 address";
    QTest::newRow("space in host") << "tcp://a b:5555"
                                   << "a b is no host name or address";
    QTest::newRow("option in host") << "tcp://-oProxy:5555"
                                    << "is no host name or address";
    QTest::newRow("user part") << "tcp://user@host:5555"
                               << "is no host name or address";
}

void TestNetAddress::urlsRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QString problem;
    NetAddress::parse(text, {"tcp", "rfc2217"}, &problem);
    // The rows hold fragments, so the sentence around them may change.
    QVERIFY2(problem.contains(reason), qPrintable(problem));
    // Whatever the reason, the message repeats the URL as it was given.
    QVERIFY2(problem.contains(text), qPrintable(problem));
}

QTEST_APPLESS_MAIN(TestNetAddress)
#include "tst_netaddress.moc"
