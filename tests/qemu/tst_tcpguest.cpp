// QEMU's serial port over TCP, both ways round: the guest's console, its ttyS0, served by QEMU
// (-serial tcp:...,server=on,wait=off) with the program connecting to it, or a socket chardev
// that connects to the program serving and redials every second. The program joins it to a
// pseudo-terminal that stands for the host's serial device; the guest is uartguest
// (guestprotocol.h), which answers on its console. run.sh makes the guest and names its kernel
// and initramfs in TARVIK_QEMU_KERNEL and TARVIK_QEMU_INITRD.

#include "guestline.h"
#include "guestmachine.h"
#include "guestprotocol.h"
#include "guestvm.h"
#include "headlessprogram.h"
#include "pseudoterminal.h"
#include "socattcp.h"

#include <QProcess>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

using GuestMachine::AnswerLimitMs;
using GuestMachine::BootLimitMs;
using GuestMachine::PowerOffLimitMs;
const QString Host = QStringLiteral("127.0.0.1");

QString pipeUrl(quint16 port)
{
    return QStringLiteral("tcp://%1:%2").arg(Host).arg(port);
}

// The guest's console as QEMU reaches the program: serving it, or dialling the program.
QStringList consoleBackEnd(bool bridgeServes, quint16 port)
{
    if (bridgeServes)
        return {"-chardev",
                QStringLiteral("socket,id=s0,host=%1,port=%2,reconnect=1").arg(Host).arg(port),
                "-serial", "chardev:s0"};
    return {"-serial", QStringLiteral("tcp:%1:%2,server=on,wait=off").arg(Host).arg(port)};
}

// What the program says once the guest's console is joined: the client it served, or that it
// reached the server its pipe names.
QString joined(bool bridgeServes, quint16 port)
{
    if (bridgeServes)
        return QStringLiteral("pipe %1: client %2:").arg(pipeUrl(port), Host);
    return QStringLiteral("pipe %1: connected").arg(pipeUrl(port));
}

} // namespace

class TestTcpGuest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void guestRestarted_data();
    void guestRestarted();
    void bridgeRestarted_data();
    void bridgeRestarted();

private:
    void roles();
    std::unique_ptr<Headless> startBridge(bool serves, quint16 port);

    std::unique_ptr<PseudoTerminal> device;
};

void TestTcpGuest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("TARVIK_QEMU_KERNEL") ||
        qEnvironmentVariableIsEmpty("TARVIK_QEMU_INITRD"))
        QSKIP("TARVIK_QEMU_KERNEL and TARVIK_QEMU_INITRD name no guest: run tests/qemu/run.sh");
    device = std::make_unique<PseudoTerminal>(QStringLiteral("ttyHost"));
    QVERIFY2(device->isOpen(), qPrintable(device->errorString()));
}

void TestTcpGuest::roles()
{
    QTest::addColumn<bool>("serves");
    QTest::newRow("serving QEMU's chardev") << true;
    QTest::newRow("connecting to QEMU's serial server") << false;
}

void TestTcpGuest::guestRestarted_data()
{
    roles();
}

void TestTcpGuest::bridgeRestarted_data()
{
    roles();
}

// Connecting, it retries while QEMU is not there; serving, QEMU redials.
std::unique_ptr<Headless> TestTcpGuest::startBridge(bool serves, quint16 port)
{
    QStringList arguments{"--pipe", pipeUrl(port), "--port", device->aliasPath(),
                          "--baud", "115200"};
    arguments.prepend(serves ? QStringLiteral("--listen") : QStringLiteral("--reconnect"));
    return std::make_unique<Headless>(arguments);
}

// The guest's console reaches the device and the device's commands reach the guest; a guest
// that powers off leaves the program running, and the next boot of the VM is reached the same
// way.
void TestTcpGuest::guestRestarted()
{
    QFETCH(bool, serves);
    const quint16 port = freePort(Host);
    auto tarvik = startBridge(serves, port);
    GuestLine line(device.get());
    qsizetype after = 0;
    {
        GuestVm first(consoleBackEnd(serves, port), GuestVm::Held);
        QVERIFY2(tarvik->awaitLog(joined(serves, port)), qPrintable(tarvik->logText()));
        QVERIFY(first.resume());
        QVERIFY2(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs),
                 line.seen.constData());
        QVERIFY(line.ask("ping", AnswerLimitMs));
        after = tarvik->log().size();
        const QByteArray powerOff = QByteArray(GuestProtocol::PowerOff) + '\n';
        QCOMPARE(device->write(powerOff), qint64(powerOff.size()));
        QVERIFY(first.hasEnded(PowerOffLimitMs));
    }
    QVERIFY2(tarvik->awaitLog(serves ? QStringLiteral("closed the connection")
                                     : QStringLiteral("cannot connect: connection refused by"),
                              after),
             qPrintable(tarvik->logText()));
    GuestVm second(consoleBackEnd(serves, port), GuestVm::Held);
    QVERIFY2(tarvik->awaitLog(joined(serves, port), after), qPrintable(tarvik->logText()));
    QVERIFY(second.resume());
    QVERIFY2(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs),
             line.seen.constData());
    QVERIFY(line.ask("ping", AnswerLimitMs));
    QVERIFY(tarvik->isRunning());
}

// The program restarted under a running guest: the guest is reached again without a reboot,
// QEMU redialling the program or the program dialling QEMU's server again.
void TestTcpGuest::bridgeRestarted()
{
    QFETCH(bool, serves);
    const quint16 port = freePort(Host);
    auto tarvik = startBridge(serves, port);
    GuestVm guest(consoleBackEnd(serves, port), GuestVm::Held);
    GuestLine line(device.get());
    QVERIFY2(tarvik->awaitLog(joined(serves, port)), qPrintable(tarvik->logText()));
    QVERIFY(guest.resume());
    QVERIFY2(line.await(GuestLine::reply(GuestProtocol::Ready), BootLimitMs),
             line.seen.constData());
    QCOMPARE(tarvik->finish(SIGTERM), 0);
    tarvik = startBridge(serves, port);
    QVERIFY2(tarvik->awaitLog(joined(serves, port)), qPrintable(tarvik->logText()));
    QVERIFY(line.ask("ping", AnswerLimitMs));
    QVERIFY(guest.qemu.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestTcpGuest)
#include "tst_tcpguest.moc"
