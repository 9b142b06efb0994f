/*
 * Starts socat, directly or through setpriv, as a child joined to a Unix socket, and waits on it
 * in short steps that also run this thread's event loop. Bytes from the socket gather in received,
 * and WaitMs bounds the waiting.
 */
#include "socatclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

SocatClient::SocatClient(const QString &path, User user, const QString &supplementaryGroup)
{
    QStringList arguments{QStringLiteral("-b65536"), QStringLiteral("-"),
                          QStringLiteral("UNIX-CONNECT:") + path};
    if (user == User::Nobody)
        arguments = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                supplementaryGroup.isEmpty()
                                    ? QStringLiteral("--clear-groups")
                                    : QStringLiteral("--groups=") + supplementaryGroup,
                                QStringLiteral("socat")} +
                    arguments;
    // setpriv replaces itself with socat by exec, so the process id stays the same and name()
    // gives socat's.
    process.start(user == User::Nobody ? QStringLiteral("setpriv") : QStringLiteral("socat"),
                  arguments);
    process.waitForStarted(WaitMs);
}

SocatClient::~SocatClient()
{
    process.kill();
    process.waitForFinished(WaitMs);
}

QByteArray SocatClient::receive(qsizetype count)
{
    QElapsedTimer clock;
    clock.start();
    while (received.size() < count && !clock.hasExpired(WaitMs)) {
        // Ten milliseconds at most, so that a server living in this thread's event loop soon gets
        // its turn.
        process.waitForReadyRead(10);
        received += process.readAllStandardOutput();
        QCoreApplication::processEvents();
    }
    // Everything since the start, which may be more than count, or less after a timeout.
    return received;
}

bool SocatClient::hasEnded()
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && !clock.hasExpired(WaitMs)) {
        process.waitForFinished(10);
        QCoreApplication::processEvents();
    }
    return process.state() == QProcess::NotRunning;
}

QString SocatClient::name() const
{
    return QStringLiteral("process %1 (socat)").arg(process.processId());
}
