// QEMU as the client of the pipe that the real program serves, as libvirt's <source
// mode='connect'> sets it up: the guest's console, its ttyS0, is a socket chardev that connects
// and redials every second; the program joins it to a pseudo-terminal that stands for the host's
// serial device. The guest is uartguest (guestprotocol.h), which answers on its console.
// run.sh makes the guest and names its kernel and initramfs in TARVIK_QEMU_KERNEL and
// TARVIK_QEMU_INITRD.

#include "guestmachine.h"
#include "guestprotocol.h"
#include "headlessprogram.h"
#include "pseudoterminal.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

using GuestMachine::AnswerLimitMs;
using GuestMachine::BootLimitMs;
using GuestMachine::PowerOffLimitMs;
// The kernel keeps 15 characters of a process's name.
const QString QemuName = QStringLiteral("qemu-system-x86");
const QString Serving = QStringLiteral("serving, waiting for a client");

QByteArray reply(const char *word)
{
    return QByteArray(GuestProtocol::ReplyPrefix) + word;
}

// The guest under QEMU, its console connecting to the served socket and redialling while the
// socket is gone.
class Guest
{
public:
    explicit Guest(const QString &socket)
    {
        qemu.setProcessChannelMode(QProcess::ForwardedChannels);
        qemu.start(
            QLatin1String(GuestMachine::Program),
            GuestMachine::arguments(qEnvironmentVariable("TARVIK_QEMU_KERNEL"),
                                    qEnvironmentVariable("TARVIK_QEMU_INITRD")) +
                QStringList{"-chardev",
                            QStringLiteral("socket,id=console,path=%1,reconnect=1").arg(socket),
                            "-serial", "chardev:console", "-serial", "null"});
    }
    ~Guest()
    {
        qemu.kill();
        qemu.waitForFinished();
    }
    Guest(const Guest &) = delete;
    Guest &operator=(const Guest &) = delete;

    bool hasEnded(int limitMs)
    {
        return qemu.state() == QProcess::NotRunning || qemu.waitForFinished(limitMs);
    }

    QProcess qemu;
};

// The host's side of the line: what the guest's console said, as it comes.
class Line
{
public:
    explicit Line(PseudoTerminal *device)
        : device(device)
    {
    }

    // Whether text comes within limitMs, looking only at what came since the last wait.
    bool await(const QByteArray &text, int limitMs)
    {
        const QDeadlineTimer deadline(limitMs);
        while (!seen.contains(text)) {
            if (deadline.hasExpired())
                return false;
            seen += device->read(1, 100);
        }
        seen = seen.mid(seen.indexOf(text) + text.size());
        return true;
    }
    // A command to the guest, and whether its answer came back the same way.
    bool ask(const char *command)
    {
        seen.clear();
        const QByteArray line = QByteArray(command) + '\n';
        return device->write(line) == line.size() &&
               await(reply(GuestProtocol::Done), AnswerLimitMs);
    }
    QByteArray seen;

private:
    PseudoTerminal *device;
};

} // namespace

class TestServedGuest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void guestReachesTheDevice();
    void guestRestarted();
    void bridgeRestarted();

private:
    QStringList arguments() const
    {
        return {"--listen",          "--pipe", socketPath, "--port",
                device->aliasPath(), "--baud", "115200"};
    }
    std::unique_ptr<Headless> startBridge();

    QTemporaryDir directory;
    QString socketPath;
    std::unique_ptr<PseudoTerminal> device;
};

void TestServedGuest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("TARVIK_QEMU_KERNEL") ||
        qEnvironmentVariableIsEmpty("TARVIK_QEMU_INITRD"))
        QSKIP("TARVIK_QEMU_KERNEL and TARVIK_QEMU_INITRD name no guest: run tests/qemu/run.sh");
    socketPath = directory.filePath(QStringLiteral("vm1.console"));
    device = std::make_unique<PseudoTerminal>(QStringLiteral("ttyHost"));
    QVERIFY2(device->isOpen(), qPrintable(device->errorString()));
}

std::unique_ptr<Headless> TestServedGuest::startBridge()
{
    auto tarvik = std::make_unique<Headless>(arguments());
    if (!tarvik->awaitLog(Serving))
        qWarning().noquote() << tarvik->logText();
    return tarvik;
}

// The guest's boot reaches the device, and the device's commands reach the guest.
void TestServedGuest::guestReachesTheDevice()
{
    auto tarvik = startBridge();
    Guest guest(socketPath);
    Line line(device.get());
    QVERIFY2(line.await(reply(GuestProtocol::Ready), BootLimitMs), line.seen.constData());
    QVERIFY2(tarvik->awaitLog(QStringLiteral("client process %1 (%2) of user root connected")
                                  .arg(guest.qemu.processId())
                                  .arg(QemuName)),
             qPrintable(tarvik->logText()));
    QVERIFY(line.ask("ping"));
}

// A guest that powers off leaves the program serving; the next boot of the VM is served.
void TestServedGuest::guestRestarted()
{
    auto tarvik = startBridge();
    Line line(device.get());
    {
        Guest first(socketPath);
        QVERIFY(line.await(reply(GuestProtocol::Ready), BootLimitMs));
        const QByteArray powerOff = QByteArray(GuestProtocol::PowerOff) + '\n';
        QCOMPARE(device->write(powerOff), qint64(powerOff.size()));
        QVERIFY(first.hasEnded(PowerOffLimitMs));
        QVERIFY2(tarvik->awaitLog(QStringLiteral("left: the client closed the pipe")),
                 qPrintable(tarvik->logText()));
    }
    Guest second(socketPath);
    QVERIFY2(line.await(reply(GuestProtocol::Ready), BootLimitMs), line.seen.constData());
    QVERIFY(line.ask("ping"));
    QCOMPARE(tarvik->log().filter(QStringLiteral("connected")).size(), 2);
}

// The bridge restarted under a running guest: QEMU redials, and the guest is reached again
// without a reboot.
void TestServedGuest::bridgeRestarted()
{
    auto tarvik = startBridge();
    Guest guest(socketPath);
    Line line(device.get());
    QVERIFY(line.await(reply(GuestProtocol::Ready), BootLimitMs));
    QCOMPARE(tarvik->finish(SIGTERM), 0);
    tarvik = startBridge();
    QVERIFY2(tarvik->awaitLog(QStringLiteral("client process %1").arg(guest.qemu.processId())),
             qPrintable(tarvik->logText()));
    QVERIFY(line.ask("ping"));
    QVERIFY(guest.qemu.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestServedGuest)
#include "tst_servedguest.moc"
