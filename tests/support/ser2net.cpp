/*
 * Writes a configuration for one accepter and one connector in the constructor, runs ser2net on it
 * as a child process and has start() return true only once ss shows a listener on the port; the
 * destructor kills the child through stop().
 */
#include "ser2net.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

const QString Ser2net::Program = QStringLiteral("/usr/sbin/ser2net");

Ser2net::Ser2net(const QString &device, quint16 port, const QString &directory)
    : config(directory + QStringLiteral("/ser2net.yaml"))
    , port(port)
{
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("connection: &rfc\n"
                              "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                              "  connector: serialdev,%2,9600n81,local\n")
                   .arg(port)
                   .arg(device)
                   .toUtf8());
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::isInstalled()
{
    return QFile::exists(Program);
}

quint16 Ser2net::unusedPort()
{
    // Port 0 has the kernel choose one. The probe closes on return, so nothing reserves the number
    // until a later bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool Ser2net::listening(quint16 port)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {"-ltnH", QStringLiteral("sport = :%1").arg(port)});
    ss.waitForFinished();
    // -H drops the header, so empty output means no listener.
    return !ss.readAllStandardOutput().trimmed().isEmpty();
}

bool Ser2net::start()
{
    process.start(Program, {"-n", "-d", "-c", config});
    return process.waitForStarted() && QTest::qWaitFor([this] { return listening(port); });
}

void Ser2net::stop()
{
    process.kill();
    process.waitForFinished();
}
