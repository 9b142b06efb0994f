#ifndef HEADLESSPROGRAM_H
#define HEADLESSPROGRAM_H

#include <QProcess>
#include <QString>
#include <QStringList>

// Who starts the program, and how its arguments reach it.
enum class Launch {
    AsRoot,
    AsNobody,
    // Through the shell, which turns each \0nnn into the byte it stands for: QProcess passes only
    // what is UTF-8.
    WithBytes,
    // In a network namespace of its own, its loopback up and nothing else: it may bind every
    // interface there without being reached from anywhere.
    InOwnNetwork
};

// The real headless program, tarvik-cli, as a service manager starts it; its log is read as it
// comes.
class Headless
{
public:
    // For what has no bound of its own: far beyond anything but a stuck program.
    static constexpr int WaitMs = 15000;

    explicit Headless(const QStringList &arguments, Launch launch = Launch::AsRoot);
    // Ended as a service manager ends it, so that it leaves no lock behind for the next test.
    ~Headless();
    Headless(const Headless &) = delete;
    Headless &operator=(const Headless &) = delete;

    qint64 pid() const { return process.processId(); }
    bool isRunning() const { return process.state() == QProcess::Running; }
    // The lines so far, each without the time it starts with.
    QStringList log();
    QString logText() { return log().join(QLatin1Char('\n')); }
    // Whether a line with part in it comes, from line number from on.
    bool awaitLog(const QString &part, qsizetype from = 0);
    // The exit code, or -1 when the program did not end by itself within waitMs.
    int finish(int signal = 0, int waitMs = WaitMs);

private:
    QProcess process;
    QString text;
};

#endif // HEADLESSPROGRAM_H
