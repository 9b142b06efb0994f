#include "headlessprogram.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>

#include <signal.h>

namespace {

QStringList launchArguments(Launch launch, const QStringList &arguments)
{
    const QString tarvik = QStringLiteral(TARVIK_BINARY);
    if (launch == Launch::AsNobody)
        return QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                           tarvik,           "--headless"} +
               arguments;
    if (launch == Launch::WithBytes)
        return QStringList{"-c",
                           "n=$#; for a; do set -- \"$@\" \"$(printf '%b' \"$a\")\"; done; "
                           "shift $n; exec \"$0\" --headless \"$@\"",
                           tarvik} +
               arguments;
    if (launch == Launch::InOwnNetwork)
        return QStringList{"--net", "/bin/sh", "-c",
                           "ip link set lo up && exec \"$0\" --headless \"$@\"", tarvik} +
               arguments;
    return QStringList{"--headless"} + arguments;
}

QString launchProgram(Launch launch)
{
    switch (launch) {
    case Launch::AsNobody:
        return QStringLiteral("setpriv");
    case Launch::WithBytes:
        return QStringLiteral("/bin/sh");
    case Launch::InOwnNetwork:
        return QStringLiteral("unshare");
    default:
        return QStringLiteral(TARVIK_BINARY);
    }
}

} // namespace

Headless::Headless(const QStringList &arguments, Launch launch)
{
    // The log is all it says; waiting for it means waiting on standard error.
    process.setReadChannel(QProcess::StandardError);
    process.start(launchProgram(launch), launchArguments(launch, arguments));
}

Headless::~Headless()
{
    process.terminate();
    if (!process.waitForFinished(WaitMs))
        process.kill();
    process.waitForFinished();
}

QStringList Headless::log()
{
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+ "));
    text += QString::fromLocal8Bit(process.readAllStandardError());
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line.remove(time);
    return lines;
}

bool Headless::awaitLog(const QString &part, qsizetype from)
{
    QElapsedTimer waited;
    waited.start();
    while (!log().mid(from).join(QLatin1Char('\n')).contains(part)) {
        if (waited.elapsed() > WaitMs)
            return false;
        process.waitForReadyRead(WaitMs / 10);
    }
    return true;
}

int Headless::finish(int signal, int waitMs)
{
    if (signal != 0)
        ::kill(pid_t(pid()), signal);
    if (!process.waitForFinished(waitMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    log();
    return process.exitCode();
}
