// QEMU as the client of the pipe that the real program serves, as libvirt's <source
// mode='connect'> sets it up: the guest's console, its ttyS0, is a socket chardev that connects
// and redials every second; the program joins it to a pseudo-terminal that stands for the host's
// serial device. The guest is uartguest (guestprotocol.h), which answers on its console.
// run.sh makes the guest and names its kernel and initramfs in TARVIK_QEMU_KERNEL and
// TARVIK_QEMU_INITRD.

#include "guestline.h"
#include "guestmachine.h"
#include "guestprotocol.h"
#include "guestvm.h"
#include "headlessprogram.h"
#include "pseudoterminal.h"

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

QStringList consoleBackEnd(const QString &socket)
{
    return {"-chardev", QStringLiteral("socket,id=console,path=%1,reconnect=1").arg(socket),
            "-serial", "chardev:console"};
}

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
    GuestVm guest(consoleBackEnd(socketPath));
    GuestLine line(device.get());
    QVERIFY2(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs),
             line.seen.constData());
    QVERIFY2(tarvik->awaitLog(QStringLiteral("client process %1 (%2) of user root connected")
                                  .arg(guest.qemu.processId())
                                  .arg(QemuName)),
             qPrintable(tarvik->logText()));
    QVERIFY(line.ask("ping", AnswerLimitMs));
}

// A guest that powers off leaves the program serving; the next boot of the VM is served.
void TestServedGuest::guestRestarted()
{
    auto tarvik = startBridge();
    GuestLine line(device.get());
    {
        GuestVm first(consoleBackEnd(socketPath));
        QVERIFY(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs));
        const QByteArray powerOff = QByteArray(GuestProtocol::PowerOff) + '\n';
        QCOMPARE(device->write(powerOff), qint64(powerOff.size()));
        QVERIFY(first.hasEnded(PowerOffLimitMs));
        QVERIFY2(tarvik->awaitLog(QStringLiteral("left: the client closed the pipe")),
                 qPrintable(tarvik->logText()));
    }
    GuestVm second(consoleBackEnd(socketPath));
    QVERIFY2(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs),
             line.seen.constData());
    QVERIFY(line.ask("ping", AnswerLimitMs));
    QCOMPARE(tarvik->log().filter(QStringLiteral("connected")).size(), 2);
}

// The bridge restarted under a running guest: QEMU redials, and the guest is reached again
// without a reboot.
void TestServedGuest::bridgeRestarted()
{
    auto tarvik = startBridge();
    GuestVm guest(consoleBackEnd(socketPath));
    GuestLine line(device.get());
    QVERIFY(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs));
    QCOMPARE(tarvik->finish(SIGTERM), 0);
    tarvik = startBridge();
    QVERIFY2(tarvik->awaitLog(QStringLiteral("client process %1").arg(guest.qemu.processId())),
             qPrintable(tarvik->logText()));
    QVERIFY(line.ask("ping", AnswerLimitMs));
    QVERIFY(guest.qemu.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestServedGuest)
#include "tst_servedguest.moc"
