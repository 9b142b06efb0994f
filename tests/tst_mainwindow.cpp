#include "eventlog.h"
#include "fakeports.h"
#include "logsink.h"
#include "mainwindow.h"
#include "messageboxanswerer.h"
#include "permissionsenforced.h"
#include "pipeserver.h"
#include "portlist.h"
#include "pseudoterminal.h"
#include "ser2net.h"
#include "serialport.h"
#include "socatclient.h"
#include "uucplock.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>

Q_DECLARE_METATYPE(PseudoTerminal::AliasFate)

// What keeps the chosen port from opening.
enum class Obstacle { None, HeldByThisProgram, RegularFile, Unreadable, LockedByLiveProcess };
Q_DECLARE_METATYPE(Obstacle)

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int warningCount = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warningCount;
}

// The log's lines while it lives, as they reach its sinks.
class LogLines : public LogSink
{
public:
    LogLines() { EventLog::addSink(this); }
    ~LogLines() override { EventLog::removeSink(this); }
    void write(EventLog::Kind, const QString &text) override
    {
        const QMutexLocker locked(&guard);
        lines << text;
    }
    QStringList matching(const QString &part) const
    {
        const QMutexLocker locked(&guard);
        return lines.filter(part);
    }

private:
    mutable QMutex guard;
    QStringList lines;
};

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PipeServer> server;
    std::unique_ptr<PseudoTerminal> com1;
    std::unique_ptr<MainWindow> window;

    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *button)
    {
        QTest::mouseClick(child<QToolButton>(button), Qt::LeftButton);
    }
    QString status() const { return child<QStatusBar>("statusBar")->currentMessage(); }
    QStringList listedPorts();
    void openSerial();
    void connectPipe();
    void perform(const QString &action);
    void verifyControls(bool serialOpen, bool pipeConnected);

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void appliesChosenSettings_data();
    void appliesChosenSettings();
    void openFailureShowsMessage_data();
    void openFailureShowsMessage();
    void failedOpenThenFreshAttempt_data();
    void failedOpenThenFreshAttempt();
    void remoteDevice_data();
    void remoteDevice();
    void bytesFlowBothWays();
    void serialBytesWithoutPipeAreDropped();
    void pipeBytesWithoutSerialAreLost();
    void pipeBreakKeepsSerialReading();
    void droppedBytesAreSaid();
    void deviceGoneStaysIdle_data();
    void deviceGoneStaysIdle();
    void closingWindowReleasesPort();
    void reconnectBringsBothSidesBack();
    void portListFollowsDevices();
    void servingPipe();
    void countsInTheBoxTips();
    void quietServerInStatusBar();
};

void TestMainWindow::init()
{
    server = std::make_unique<PipeServer>();
    QVERIFY(server->isValid());
    QVERIFY(server->listen());
    com1 = std::make_unique<PseudoTerminal>(QStringLiteral("COM1"));
    QVERIFY2(com1->isOpen(), qPrintable(com1->errorString()));
    SerialPort::setDeviceDirectory(com1->directory());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainWindow::cleanup()
{
    window.reset();
    com1.reset();
    server.reset();
    SerialPort::setDeviceDirectory(QString());
    PortList::setSystemDirectories(QString(), QString());
}

void TestMainWindow::openSerial()
{
    click("btnComConnect");
    QVERIFY(child<QToolButton>("btnComDisconnect")->isEnabled());
}

void TestMainWindow::connectPipe()
{
    click("btnPipeConnect");
    QVERIFY(server->waitForClient());
    QVERIFY(child<QToolButton>("btnPipeDisconnect")->isEnabled());
}

void TestMainWindow::perform(const QString &action)
{
    if (action == "openSerial") {
        openSerial();
    } else if (action == "failSerial") {
        MessageBoxAnswerer answerer;
        child<QComboBox>("cmbPortName")->setCurrentText("COM8");
        click("btnComConnect");
        QCOMPARE(answerer.count(), 1);
    } else if (action == "closeSerial") {
        click("btnComDisconnect");
    } else if (action == "connectPipe") {
        connectPipe();
    } else if (action == "failPipe") {
        server->stop();
        click("btnPipeConnect");
        // Said on the spot, where a user who started the program from a menu sees it.
        QVERIFY2(status().contains(QStringLiteral("no server")), qPrintable(status()));
    } else if (action == "busyPipe") {
        QVERIFY(server->listen(0));
        QVERIFY(server->fillBacklog() > 0);
        click("btnPipeConnect");
    } else if (action == "reconnect") {
        window->setReconnect(true);
    } else if (action == "cancelPipe") {
        click("btnPipeDisconnect");
        QVERIFY(status().isEmpty());
    } else if (action == "disconnectPipe") {
        click("btnPipeDisconnect");
        QVERIFY(server->waitForClientGone());
    } else if (action == "breakPipe") {
        server->closeClient();
        QTRY_VERIFY(child<QToolButton>("btnPipeConnect")->isEnabled());
        // Nobody clicked: the status bar says why, as for a connect that failed.
        QCOMPARE(status(), QStringLiteral("Pipe: the server closed the pipe"));
    } else {
        QFAIL(qPrintable("unknown action " + action));
    }
}

// What the port list holds once opened, as the user sees it.
QStringList TestMainWindow::listedPorts()
{
    auto *list = child<QComboBox>("cmbPortName");
    list->showPopup();
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    list->hidePopup();
    return items;
}

void TestMainWindow::verifyControls(bool serialOpen, bool pipeConnected)
{
    QCOMPARE(child<QToolButton>("btnComConnect")->isEnabled(), !serialOpen);
    QCOMPARE(child<QToolButton>("btnComDisconnect")->isEnabled(), serialOpen);
    for (const char *list :
         {"cmbPortName", "cmbBaudRate", "cmbDataBits", "cmbParity", "cmbStopBits"})
        QCOMPARE(child<QComboBox>(list)->isEnabled(), !serialOpen);
    QCOMPARE(child<QToolButton>("btnPipeConnect")->isEnabled(), !pipeConnected);
    QCOMPARE(child<QToolButton>("btnPipeDisconnect")->isEnabled(), pipeConnected);
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("serialOpen");
    QTest::addColumn<bool>("pipeConnected");

    QTest::newRow("start") << QStringList{} << false << false;
    QTest::newRow("serial open") << QStringList{"openSerial"} << true << false;
    QTest::newRow("failed open") << QStringList{"failSerial"} << false << false;
    QTest::newRow("serial disconnect")
        << QStringList{"openSerial", "closeSerial"} << false << false;
    QTest::newRow("pipe connect") << QStringList{"connectPipe"} << false << true;
    QTest::newRow("failed pipe connect") << QStringList{"failPipe"} << false << false;
    // DisConnect gives up the wait for a server with no free instance.
    QTest::newRow("waiting for a free instance") << QStringList{"busyPipe"} << false << true;
    QTest::newRow("wait given up") << QStringList{"busyPipe", "cancelPipe"} << false << false;
    // With reconnecting, DisConnect also gives up waiting for the next try.
    QTest::newRow("failed pipe connect, trying again")
        << QStringList{"reconnect", "failPipe"} << false << true;
    QTest::newRow("trying again given up")
        << QStringList{"reconnect", "failPipe", "cancelPipe"} << false << false;
    QTest::newRow("pipe disconnect")
        << QStringList{"connectPipe", "disconnectPipe"} << false << false;
    QTest::newRow("both connected") << QStringList{"openSerial", "connectPipe"} << true << true;
    QTest::newRow("pipe broken") << QStringList{"openSerial", "connectPipe", "breakPipe"} << true
                                 << false;
}

void TestMainWindow::controls()
{
    QFETCH(QStringList, actions);
    QFETCH(bool, serialOpen);
    QFETCH(bool, pipeConnected);

    for (const QString &action : actions) {
        perform(action);
        if (QTest::currentTestFailed())
            return;
    }
    verifyControls(serialOpen, pipeConnected);
}

// A pseudo-terminal keeps the rate and the stop bits it is given but always
// reports 8 data bits and no parity, so only the former are read back here.
void TestMainWindow::appliesChosenSettings_data()
{
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("dataBitsIndex");
    QTest::addColumn<int>("stopBitsIndex");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<bool>("twoStopBits");

    QTest::newRow("defaults 9600 1 stop") << -1 << -1 << -1 << 9600 << false;
    QTest::newRow("50") << 0 << -1 << -1 << 50 << false;
    QTest::newRow("134.5") << 3 << -1 << -1 << 134 << false;
    QTest::newRow("256000 2 stop") << 21 << -1 << 2 << 256000 << true;
    QTest::newRow("5 bits 1.5 stop") << 12 << 0 << 1 << 9600 << true;
    QTest::newRow("8 bits 1.5 stop") << 19 << 3 << 1 << 115200 << false;
}

void TestMainWindow::appliesChosenSettings()
{
    QFETCH(int, baudIndex);
    QFETCH(int, dataBitsIndex);
    QFETCH(int, stopBitsIndex);
    QFETCH(int, baudRate);
    QFETCH(bool, twoStopBits);

    const QList<QPair<const char *, int>> choices = {
        {"cmbBaudRate", baudIndex}, {"cmbDataBits", dataBitsIndex}, {"cmbStopBits", stopBitsIndex}};
    for (const auto &choice : choices) {
        if (choice.second >= 0)
            child<QComboBox>(choice.first)->setCurrentIndex(choice.second);
    }
    openSerial();

    const PseudoTerminal::LineSettings line = com1->lineSettings();
    QCOMPARE(line.baudRate, baudRate);
    QCOMPARE(line.twoStopBits, twoStopBits);
    QVERIFY(!line.hardwareFlow);
    QVERIFY(!line.softwareFlow);
}

void TestMainWindow::openFailureShowsMessage_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<Obstacle>("obstacle");
    // %1 the holder's pid.
    QTest::addColumn<QString>("reason");

    QTest::newRow("no such port") << "COM8" << Obstacle::None << "does not exist";
    QTest::newRow("held by another port of this program")
        << "COM1" << Obstacle::HeldByThisProgram << "held by another program";
    QTest::newRow("a regular file") << "COM2" << Obstacle::RegularFile << "not a serial device";
    // Mode 0, so that no group may use it: joining one would not help. <group> stands for the
    // group the pseudo-terminal's slave has.
    QTest::newRow("a terminal we may not open")
        << "COM1" << Obstacle::Unreadable
        << "permission denied: only root may open it (root:<group> 0000)";
    QTest::newRow("a lock file of a live process")
        << "COM1" << Obstacle::LockedByLiveProcess << "held by another program: process %1 (sleep)";
}

// The box keeps its words whatever the cause, and says below them why the port did not open.
// File permissions bind the click as they bind any user who is not root.
void TestMainWindow::openFailureShowsMessage()
{
    QFETCH(QString, portName);
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, reason);

    const PortSettings settings = {BAUD9600, DATA_8, PAR_NONE, STOP_1, FLOW_OFF, 10};
    SerialPort other(QStringLiteral("COM1"), settings);
    UucpLock lock(com1->slavePath());
    QProcess holder;
    const auto endHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished();
    });
    if (obstacle == Obstacle::HeldByThisProgram)
        QVERIFY(other.open(QIODevice::ReadWrite));
    if (obstacle == Obstacle::RegularFile) {
        QFile file(com1->directory() + "/COM2");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a device") > 0);
    }
    if (obstacle == Obstacle::Unreadable)
        QVERIFY(::chmod(QFile::encodeName(com1->slavePath()).constData(), 0) == 0);
    struct stat slave = {};
    QVERIFY(::stat(QFile::encodeName(com1->slavePath()).constData(), &slave) == 0);
    const group *slaveGroup = ::getgrgid(slave.st_gid);
    reason.replace(QStringLiteral("<group>"), slaveGroup != nullptr
                                                  ? QString::fromLocal8Bit(slaveGroup->gr_name)
                                                  : QString::number(slave.st_gid));
    if (obstacle == Obstacle::LockedByLiveProcess) {
        if (!UucpLock::canWrite() || lock.isTaken())
            QSKIP(qPrintable(lock.path() + " cannot be written or is taken already"));
        holder.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(holder.waitForStarted());
        reason = reason.arg(holder.processId());
        const QByteArray pid = QByteArray::number(holder.processId()).rightJustified(10) + '\n';
        QVERIFY2(lock.create(pid, QDateTime::currentDateTime()), qPrintable(lock.errorString()));
    }

    MessageBoxAnswerer answerer;
    child<QComboBox>("cmbPortName")->setCurrentText(portName);
    {
        PermissionsEnforced asAnyUser;
        QVERIFY(asAnyUser.isValid());
        click("btnComConnect");
    }

    QCOMPARE(answerer.count(), 1);
    const MessageBoxAnswerer::Box &box = answerer.lastBox();
    QCOMPARE(box.title, QStringLiteral("打开失败"));
    QCOMPARE(box.text, "未能打开串口 " + portName + "\n该串口设备不存在或已被占用");
    QCOMPARE(box.informativeText, reason);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent.data(), window.get());
    verifyControls(false, false);
}

void TestMainWindow::failedOpenThenFreshAttempt_data()
{
    QTest::addColumn<PseudoTerminal::AliasFate>("alias");

    QTest::newRow("device and alias gone") << PseudoTerminal::AliasFate::Removed;
    QTest::newRow("alias left dangling") << PseudoTerminal::AliasFate::LeftDangling;
}

void TestMainWindow::failedOpenThenFreshAttempt()
{
    QFETCH(PseudoTerminal::AliasFate, alias);
    PseudoTerminal com3(QStringLiteral("COM3"), com1->directory());
    QVERIFY(com3.isOpen());
    com3.closeMaster(alias);
    // A dangling alias still names the adapter: it must not lead to the machine's own third
    // port, which stands by here.
    std::unique_ptr<PseudoTerminal> machinePort;
    if (alias == PseudoTerminal::AliasFate::LeftDangling) {
        QVERIFY(!QFileInfo::exists(com3.aliasPath()) && QFileInfo(com3.aliasPath()).isSymLink());
        machinePort = std::make_unique<PseudoTerminal>(QStringLiteral("ttyS2"), com1->directory());
        QVERIFY(machinePort->isOpen());
    }
    {
        MessageBoxAnswerer answerer;
        child<QComboBox>("cmbPortName")->setCurrentText("COM3");
        click("btnComConnect");
        QCOMPARE(answerer.count(), 1);
    }
    PseudoTerminal replacement(QStringLiteral("COM3"), com1->directory());
    QVERIFY(replacement.isOpen());
    openSerial();
    QCOMPARE(replacement.write("again"), 5);
    // The new attempt opened the new device: bytes reach it from the pipe.
    connectPipe();
    QVERIFY(server->send("hello"));
    QCOMPARE(replacement.read(5), QByteArray("hello"));
}

// Stand for the port ser2net serves and one where nothing listens, in a row's URL.
const QString ServedPort = QStringLiteral("%served");
const QString UnservedPort = QStringLiteral("%unserved");

void TestMainWindow::remoteDevice_data()
{
    QTest::addColumn<QString>("url");
    // Why it does not open; empty where it opens. The list takes any name it is given, which the
    // command line checks first, but nothing else need.
    QTest::addColumn<QString>("reason");

    QTest::newRow("ser2net by RFC 2217") << "rfc2217://127.0.0.1:" + ServedPort << "";
    QTest::newRow("RFC 2217, nothing listening")
        << "rfc2217://127.0.0.1:" + UnservedPort << "connection refused";
    QTest::newRow("raw TCP, nothing listening")
        << "tcp://[::1]:" + UnservedPort << "connection refused";
    QTest::newRow("no port: not checked before") << "rfc2217://x"
                                                 << "rfc2217://x is no URL rfc2217://HOST:PORT";
    QTest::newRow("a scheme of no device: not checked before")
        << "telnet://127.0.0.1:23"
        << "telnet://127.0.0.1:23: the URL's scheme must be one of rfc2217://, tcp://";
    QTest::newRow("port 0: not checked before") << "tcp://127.0.0.1:0"
                                                << "tcp://127.0.0.1:0: the port must be 1 to 65535";
}

// A URL stands in the list as a device path does. The connection is made after the click: its
// failure comes later, and the box with it; the controls are those of an open port only once it
// opened.
void TestMainWindow::remoteDevice()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);

    QTemporaryDir directory;
    PseudoTerminal line;
    QVERIFY2(line.isOpen(), qPrintable(line.errorString()));
    const quint16 served = Ser2net::unusedPort();
    Ser2net ser2net(line.slavePath(), served, directory.path());
    if (url.contains(ServedPort)) {
        if (!Ser2net::isInstalled())
            QSKIP("ser2net is not installed");
        QVERIFY(ser2net.start());
    }
    url.replace(ServedPort, QString::number(served));
    url.replace(UnservedPort, QString::number(Ser2net::unusedPort()));
    const PortSettings settings = {BAUD115200, DATA_8, PAR_NONE, STOP_1, FLOW_OFF, 10};
    window->preset(url, settings);
    QCOMPARE(child<QComboBox>("cmbPortName")->currentText(), url);

    LogLines log;
    MessageBoxAnswerer answerer;
    click("btnComConnect");
    // The window logs no opening, only what goes wrong: the line set as chosen tells it.
    if (reason.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(line.lineSettings().baudRate, 115200, 15000);
        verifyControls(true, false);
        QVERIFY(log.matching(url).isEmpty());
        QCOMPARE(answerer.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 15000);
    const MessageBoxAnswerer::Box &box = answerer.lastBox();
    QCOMPARE(box.title, QStringLiteral("打开失败"));
    QCOMPARE(box.text, "未能打开串口 " + url + "\n该串口设备不存在或已被占用");
    QVERIFY2(box.informativeText.contains(reason), qPrintable(box.informativeText));
    QCOMPARE(log.matching(url + QStringLiteral(": cannot open: ")).size(), 1);
    verifyControls(false, false);
    QVERIFY(window->isVisible());
}

void TestMainWindow::bytesFlowBothWays()
{
    openSerial();
    connectPipe();

    const QByteArray bytes = everyByteValue();
    QCOMPARE(com1->write(bytes), bytes.size());
    QCOMPARE(server->receive(bytes.size()), bytes);

    QVERIFY(server->send(bytes));
    QCOMPARE(com1->read(bytes.size()), bytes);

    // A serial chunk longer than the pipe's read buffer is forwarded whole.
    const QByteArray longChunk = bytes.repeated(12);
    QCOMPARE(com1->write(longChunk), longChunk.size());
    QCOMPARE(server->receive(longChunk.size()), longChunk);
}

// Serving, the pipe's Connect starts serving and its text tells serving from a client served;
// DisConnect ends serving. The title says the window serves.
void TestMainWindow::servingPipe()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("vm1.sock"));
    Bridge::PipeOptions pipe;
    pipe.name = path;
    pipe.serve = true;
    window->setPipe(pipe);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tarvik - serving %1").arg(path));
    auto *connectButton = child<QToolButton>("btnPipeConnect");
    auto *disconnectButton = child<QToolButton>("btnPipeDisconnect");
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    openSerial();

    click("btnPipeConnect");
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(connectButton->text(), QStringLiteral("Serving"));
    QVERIFY(!connectButton->isEnabled());
    QVERIFY(disconnectButton->isEnabled());
    {
        SocatClient client(path);
        QTRY_COMPARE(connectButton->text(), QStringLiteral("Connected"));
        QVERIFY2(connectButton->toolTip().startsWith(client.name()),
                 qPrintable(connectButton->toolTip()));
        const QByteArray bytes = everyByteValue();
        QCOMPARE(com1->write(bytes), bytes.size());
        QCOMPARE(client.receive(bytes.size()), bytes);
    }
    QTRY_COMPARE(connectButton->text(), QStringLiteral("Serving"));
    QVERIFY2(status().contains(QStringLiteral("left")), qPrintable(status()));

    click("btnPipeDisconnect");
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
}

// Each box's tip tells its side's counts as they are when the tip is asked for.
void TestMainWindow::countsInTheBoxTips()
{
    openSerial();
    QCOMPARE(com1->write("early"), 5);
    QTest::qWait(300);
    connectPipe();
    const QByteArray bytes = everyByteValue();
    QCOMPARE(com1->write(bytes), bytes.size());
    QCOMPARE(server->receive(bytes.size()), bytes);
    QVERIFY(server->send("abc"));
    QCOMPARE(com1->read(3), QByteArray("abc"));
    const auto tipOf = [this](const char *box) {
        auto *widget = child<QWidget>(box);
        QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(widget, &event);
        return widget->toolTip();
    };
    QCOMPARE(tipOf("groupBox"),
             QStringLiteral("From the device: 256 bytes to the pipe, 5 dropped (pipe not "
                            "connected)\nLost on the line: 0"));
    QCOMPARE(tipOf("groupBox_2"),
             QStringLiteral("From the pipe: 3 bytes to the device, 0 dropped (device not open or "
                            "full)"));
}

void TestMainWindow::serialBytesWithoutPipeAreDropped()
{
    openSerial();
    QCOMPARE(com1->write("early"), 5);
    QTest::qWait(300); // several polls: the port is read and the bytes go nowhere
    connectPipe();
    QCOMPARE(com1->write("late"), 4);
    QCOMPARE(server->receive(9, 1000), QByteArray("late"));
}

void TestMainWindow::pipeBytesWithoutSerialAreLost()
{
    connectPipe();
    QVERIFY(server->send("lost"));
    QTest::qWait(300);
    openSerial();
    QVERIFY(server->send("kept"));
    QCOMPARE(com1->read(8, 1000), QByteArray("kept"));
}

void TestMainWindow::pipeBreakKeepsSerialReading()
{
    openSerial();
    connectPipe();
    perform("breakPipe");
    verifyControls(true, false);

    // Still read: what arrives now is dropped, not kept for a new link.
    QCOMPARE(com1->write("dropped"), 7);
    QTest::qWait(300);
    QVERIFY(server->listen());
    connectPipe();
    QCOMPARE(com1->write("fresh"), 5);
    QCOMPARE(server->receive(12, 1000), QByteArray("fresh"));
}

// The window's terminal tells, as the service's log does, what had nowhere to go.
void TestMainWindow::droppedBytesAreSaid()
{
    LogLines log;
    openSerial();
    QCOMPARE(com1->write("dropped"), 7);
    QTest::qWait(300);
    connectPipe();
    const QString said = QStringLiteral(": 7 bytes dropped while the other side was not there");
    QTRY_COMPARE(log.matching(said).size(), 1);
    QVERIFY(log.matching(said).first().startsWith(QStringLiteral("device ")));
}

void TestMainWindow::deviceGoneStaysIdle_data()
{
    QTest::addColumn<PseudoTerminal::AliasFate>("alias");

    QTest::newRow("device and alias gone") << PseudoTerminal::AliasFate::Removed;
    QTest::newRow("alias left dangling") << PseudoTerminal::AliasFate::LeftDangling;
}

void TestMainWindow::deviceGoneStaysIdle()
{
    QFETCH(PseudoTerminal::AliasFate, alias);
    openSerial();
    connectPipe();
    com1->closeMaster(alias);

    warningCount = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    QTest::qWait(100); // the error surfaces
    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    QVERIFY(server->send("into the void"));
    QTest::qWait(100);
    qInstallMessageHandler(previous);

    QVERIFY2(used < 0.1, qPrintable(QString("%1 s of CPU in 1 s").arg(used)));
    QVERIFY2(warningCount < 10, qPrintable(QString("%1 warnings").arg(warningCount)));
    verifyControls(true, true);

    click("btnComDisconnect");
    PseudoTerminal replacement(QStringLiteral("COM1"), com1->directory());
    QVERIFY(replacement.isOpen());
    openSerial();
    QCOMPARE(replacement.write("back"), 4);
    QCOMPARE(server->receive(4), QByteArray("back"));
}

void TestMainWindow::closingWindowReleasesPort()
{
    openSerial();
    connectPipe();
    QTimer::singleShot(50, window.get(), &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    window.reset();

    const PortSettings settings = {BAUD9600, DATA_8, PAR_NONE, STOP_1, FLOW_OFF, 10};
    SerialPort again(QStringLiteral("COM1"), settings);
    QVERIFY(again.open(QIODevice::ReadWrite));
}

// With reconnecting, a server that comes back and a device that comes back behind the same name
// are joined again by themselves, each about a second after it is there.
void TestMainWindow::reconnectBringsBothSidesBack()
{
    window->setReconnect(true);
    openSerial();
    connectPipe();
    server->stop();
    // Gone, and tried again: the status bar says why that try failed, and DisConnect stays.
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(QStringLiteral("no server")),
                             3 * Bridge::SideRetryMs);
    QVERIFY(child<QToolButton>("btnPipeDisconnect")->isEnabled());
    QVERIFY(!child<QToolButton>("btnPipeConnect")->isEnabled());
    QVERIFY(server->listen());
    QVERIFY(server->waitForClient(3 * Bridge::SideRetryMs));
    QTRY_VERIFY(!child<QToolButton>("btnPipeConnect")->isEnabled());

    com1->closeMaster();
    QTest::qWait(2 * Bridge::SideRetryMs);
    PseudoTerminal replacement(QStringLiteral("COM1"), com1->directory());
    QVERIFY(replacement.isOpen());
    QTest::qWait(2 * Bridge::SideRetryMs);
    QCOMPARE(replacement.write("back"), 4);
    QCOMPARE(server->receive(4), QByteArray("back"));
    QVERIFY(server->send("and forth"));
    QCOMPARE(replacement.read(9), QByteArray("and forth"));
    verifyControls(true, true);
}

// Each time the list is opened it finds the devices anew: after COM1-COM8, an adapter plugged in
// while the window runs, told by its description, until it is unplugged; the chosen one stays.
void TestMainWindow::portListFollowsDevices()
{
    FakePorts ports(com1->directory());
    QVERIFY(ports.isValid());
    PortList::setSystemDirectories(ports.sysfs(), ports.devices());
    // Reached as COM2 already, so not listed again.
    QVERIFY(ports.addUsbPort("ttyUSB1", "ftdi_sio", {"0403", "6001", "A1", "FTDI", "FT232R"}));
    QVERIFY(ports.addLink("COM2", "ttyUSB1"));
    auto *list = child<QComboBox>("cmbPortName");
    const QStringList comNames = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
    QCOMPARE(listedPorts(), comNames);

    QVERIFY(ports.addUsbPort("ttyACM0", "cdc_acm", {"2341", "0043", "7", "Arduino", "Uno R3"}));
    const QString device = ports.devices() + "/ttyACM0";
    QCOMPARE(listedPorts(), comNames + QStringList{device});
    QCOMPARE(list->itemData(8, Qt::ToolTipRole).toString(), QStringLiteral("Uno R3"));
    list->setCurrentIndex(8);
    QCOMPARE(list->toolTip(), device);

    QVERIFY(ports.removePort("ttyACM0"));
    list->setCurrentIndex(2);
    QCOMPARE(listedPorts(), comNames);
    QCOMPARE(list->currentText(), QStringLiteral("COM3"));
}

// Taken into the server's queue and never accepted, as by a server busy with another client:
// the status bar says so while typed bytes wait unread, in the words the log has, and says when
// the server reads again.
void TestMainWindow::quietServerInStatusBar()
{
    openSerial();
    click("btnPipeConnect");
    QVERIFY(child<QToolButton>("btnPipeDisconnect")->isEnabled());
    QCOMPARE(com1->write("typed"), 5);
    QTRY_COMPARE_WITH_TIMEOUT(status(),
                              QStringLiteral("Pipe: connected, but the server has read nothing "
                                             "for 3 s: it may be serving another client"),
                              10000);
    QVERIFY(server->waitForClient());
    QCOMPARE(server->receive(5), QByteArray("typed"));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Pipe: the server reads again"), 10000);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
