#include "mainwindow.h"
#include "messageboxanswerer.h"
#include "options.h"
#include "pipeserver.h"
#include "pseudoterminal.h"
#include "serialport.h"
#include "tracereader.h"

#include <QComboBox>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The real program's window, on the offscreen platform, with these arguments.
void startWindow(QProcess *tarvik, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tarvik->setProcessEnvironment(environment);
    tarvik->start(QStringLiteral(TARVIK_BINARY), arguments);
}

const char *const Lists[] = {"cmbPortName", "cmbBaudRate", "cmbDataBits", "cmbParity",
                             "cmbStopBits"};
// Stand for the test's own device path and pipe path in a row's arguments and texts.
const QString DevicePlaceholder = QStringLiteral("%device");
const QString PipePlaceholder = QStringLiteral("%pipe");
constexpr int WaitMs = 15000;

QStringList expanded(QStringList texts, const PseudoTerminal &device, const PipeServer &server)
{
    texts.replaceInStrings(DevicePlaceholder, device.aliasPath());
    texts.replaceInStrings(PipePlaceholder, server.path());
    return texts;
}

// How a device path is written in a row: only a COM name needs the device directory to reach
// the test's terminal, and only a path can be handed to the program, which has no such seam.
bool isPath(const QString &port)
{
    return port == DevicePlaceholder;
}

} // namespace

class TestWindowOptions : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void windowStartsAtGivenSettings_data();
    void windowStartsAtGivenSettings();
    void windowTraces();
    void windowBreaksOnSignal();
    void windowSaysLineRestored();
};

void TestWindowOptions::cleanup()
{
    SerialPort::setDeviceDirectory(QString());
}

void TestWindowOptions::windowStartsAtGivenSettings_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("arguments");
    // Each list's current text, position and size, in the order of Lists.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("title");
    // What the device runs at once both sides are connected.
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<bool>("customRate");
    QTest::addColumn<bool>("twoStopBits");

    const QList<int> listSizes = {8, 22, 4, 3, 3};
    QTest::newRow("a device path and a rate the lists lack")
        << DevicePlaceholder << QStringList{"--port", DevicePlaceholder, "--baud",   "921600",
                                            "--pipe", PipePlaceholder,   "--connect"}
        << QStringList{DevicePlaceholder, "921600", "8", "无", "1"} << QList<int>{8, 22, 3, 0, 0}
        << QList<int>{9, 23, 4, 3, 3} << "Tarvik - " + PipePlaceholder << 921600 << false << false;
    QTest::newRow("a listed COM name and a listed rate")
        << "COM3" << QStringList{"--port", "COM3", "--baud", "115200", "--connect"}
        << QStringList{"COM3", "115200", "8", "无", "1"} << QList<int>{2, 19, 3, 0, 0} << listSizes
        << "Tarvik" << 115200 << false << false;
    // A rate without a B constant of its own goes to the kernel as a number. Mark parity and the
    // other added choice keep their places after the three listed ones.
    QTest::newRow("a COM name beyond the list, a rate set as a number, and line settings")
        << "COM12" << QStringList{"--port",   "COM12", "--baud", "250000", "--data",   "7",
                                  "--parity", "mark",  "--stop", "2",      "--connect"}
        << QStringList{"COM12", "250000", "7", "标记", "2"} << QList<int>{8, 22, 2, 3, 2}
        << QList<int>{9, 23, 4, 5, 3} << "Tarvik" << 250000 << true << true;
    // As tio and picocom take them: the device alone, the line in short options.
    QTest::newRow("the device alone and short options")
        << DevicePlaceholder
        << QStringList{DevicePlaceholder, "-b",       "115200", "-s", "2", "-p", "E", "--pipe",
                       PipePlaceholder,   "--connect"}
        << QStringList{DevicePlaceholder, "115200", "8", "偶", "2"} << QList<int>{8, 19, 3, 2, 2}
        << QList<int>{9, 22, 4, 3, 3} << "Tarvik - " + PipePlaceholder << 115200 << false << true;
    QTest::newRow("ser2net's word for the line, the device last")
        << DevicePlaceholder << QStringList{"--pipe",   PipePlaceholder, "--baudrate",
                                            "57600o71", "--connect",     DevicePlaceholder}
        << QStringList{DevicePlaceholder, "57600", "7", "奇", "1"} << QList<int>{8, 17, 2, 1, 0}
        << QList<int>{9, 22, 4, 3, 3} << "Tarvik - " + PipePlaceholder << 57600 << false << false;
    QTest::newRow("only --connect: the window's own defaults")
        << "COM1" << QStringList{"--connect"} << QStringList{"COM1", "9600", "8", "无", "1"}
        << QList<int>{0, 12, 3, 0, 0} << listSizes << "Tarvik" << 9600 << false << false;
}

// The window as main() starts it with these options; where the device is given as a path, the
// real program is started with them too and must set the device alike.
void TestWindowOptions::windowStartsAtGivenSettings()
{
    QFETCH(QString, device);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);
    QFETCH(QList<int>, positions);
    QFETCH(QList<int>, sizes);
    QFETCH(QString, title);
    QFETCH(qint32, rate);
    QFETCH(bool, customRate);
    QFETCH(bool, twoStopBits);

    PipeServer server;
    QVERIFY(server.listen());
    PseudoTerminal line(isPath(device) ? QStringLiteral("ttyTarvik") : device);
    QVERIFY2(line.isOpen(), qPrintable(line.errorString()));
    SerialPort::setDeviceDirectory(line.directory());
    const Options options =
        Options::parse(QStringList{"tarvik"} + expanded(arguments, line, server));
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));

    MainWindow window;
    window.show();
    MessageBoxAnswerer answerer;
    if (options.setsSerial())
        window.preset(options.port, options.portSettings());
    window.setPipe(options.pipeOptions());
    window.setReconnect(options.reconnect);
    if (options.connect)
        window.connectBoth();

    shown = expanded(shown, line, server);
    for (int i = 0; i < int(std::size(Lists)); ++i) {
        const auto *list = window.findChild<QComboBox *>(QString::fromLatin1(Lists[i]));
        QCOMPARE(list->currentText(), shown[i]);
        QCOMPARE(list->currentIndex(), positions[i]);
        QCOMPARE(list->count(), sizes[i]);
    }
    // A path wider than the list's own names is shown whole where the user points at it.
    const auto *ports = window.findChild<QComboBox *>(QStringLiteral("cmbPortName"));
    if (isPath(device))
        QCOMPARE(ports->toolTip(), line.aliasPath());
    QCOMPARE(window.windowTitle(), expanded({title}, line, server).first());
    QVERIFY2(server.waitForClient(WaitMs), qPrintable(answerer.lastBox().informativeText));
    QCOMPARE(answerer.count(), 0);
    const PseudoTerminal::LineSettings settings = line.lineSettings();
    QCOMPARE(settings.baudRate, rate);
    QCOMPARE(settings.customRate, customRate);
    QCOMPARE(settings.twoStopBits, twoStopBits);
    if (!isPath(device))
        return;

    PipeServer programServer;
    QVERIFY(programServer.listen());
    PseudoTerminal programLine(QStringLiteral("ttyTarvik"));
    QVERIFY2(programLine.isOpen(), qPrintable(programLine.errorString()));
    QProcess tarvik;
    startWindow(&tarvik, expanded(arguments, programLine, programServer));
    if (!programServer.waitForClient(WaitMs))
        QFAIL(tarvik.readAllStandardError().constData());
    // The pipe is connected first; the device follows in the same turn of the program's loop.
    QTRY_COMPARE_WITH_TIMEOUT(programLine.lineSettings().baudRate, rate, WaitMs);
    QCOMPARE(programLine.lineSettings().customRate, customRate);
    tarvik.terminate();
    QVERIFY(tarvik.waitForFinished(WaitMs));
    QCOMPARE(tarvik.exitCode(), 0);
}

// The real program's window with --trace: what crosses is in the file, in order, both ways.
void TestWindowOptions::windowTraces()
{
    PipeServer server;
    QVERIFY(server.listen());
    PseudoTerminal line(QStringLiteral("ttyTraced"));
    QVERIFY2(line.isOpen(), qPrintable(line.errorString()));
    QTemporaryDir directory;
    const QString tracePath = directory.filePath(QStringLiteral("trace.txt"));
    QProcess tarvik;
    startWindow(&tarvik, {"--connect", "--port", line.aliasPath(), "--pipe", server.path(),
                          "--trace", tracePath});
    if (!server.waitForClient(WaitMs))
        QFAIL(tarvik.readAllStandardError().constData());
    // The device opens in the same turn of the program's loop as the pipe, at 9600 bit/s.
    QTRY_COMPARE_WITH_TIMEOUT(line.lineSettings().baudRate, 9600, WaitMs);
    const QByteArray fromDevice("from the device\0\xff", 17);
    QCOMPARE(line.write(fromDevice), fromDevice.size());
    QCOMPARE(server.receive(fromDevice.size()), fromDevice);
    QVERIFY(server.send("to the device"));
    QCOMPARE(line.read(13), QByteArray("to the device"));
    tarvik.terminate();
    QVERIFY(tarvik.waitForFinished(WaitMs));
    QFile file(tracePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TraceReader read = TraceReader::read(file.readAll());
    QCOMPARE(read.deviceToPipe, fromDevice);
    QCOMPARE(read.pipeToDevice, QByteArray("to the device"));
    QVERIFY(read.events.contains(QStringLiteral("pipe connected")));
}

// The real program's window takes the modem lines from the command line, which a pseudo-terminal
// refuses with one warning, and SIGUSR2 for a break, which it logs and traces; its form is the
// same, and the bytes cross as ever.
void TestWindowOptions::windowBreaksOnSignal()
{
    PipeServer server;
    QVERIFY(server.listen());
    PseudoTerminal line(QStringLiteral("ttyBroken"));
    QVERIFY2(line.isOpen(), qPrintable(line.errorString()));
    QTemporaryDir directory;
    const QString tracePath = directory.filePath(QStringLiteral("trace.txt"));
    QProcess tarvik;
    startWindow(&tarvik, {"--connect", "--port", line.aliasPath(), "--pipe", server.path(), "--dtr",
                          "off", "--rts", "on", "--break-ms", "300", "--trace", tracePath});
    // Read only when it fails: QVERIFY2 reads its message even when the check passes, and would
    // take away the warning counted below.
    if (!server.waitForClient(WaitMs))
        QFAIL(tarvik.readAllStandardError().constData());
    QTRY_COMPARE_WITH_TIMEOUT(line.lineSettings().baudRate, 9600, WaitMs);
    QVERIFY(::kill(pid_t(tarvik.processId()), SIGUSR2) == 0);
    QString errors;
    const QString sent = QStringLiteral("device %1: break of 300 ms sent").arg(line.aliasPath());
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += QString::fromLocal8Bit(tarvik.readAllStandardError())).contains(sent), WaitMs);
    QVERIFY(server.send("after the break"));
    QCOMPARE(line.read(15), QByteArray("after the break"));
    tarvik.terminate();
    QVERIFY(tarvik.waitForFinished(WaitMs));
    errors += QString::fromLocal8Bit(tarvik.readAllStandardError());
    QCOMPARE(errors.count(QStringLiteral("modem lines")), 1);
    QVERIFY2(errors.contains(QStringLiteral("refused DTR off and RTS on")), qPrintable(errors));
    QFile file(tracePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TraceReader read = TraceReader::read(file.readAll());
    QVERIFY2(read.events.contains(QStringLiteral("device break of 300 ms")),
             qPrintable(read.events.join(QLatin1Char('\n'))));
    QCOMPARE(read.pipeToDevice, QByteArray("after the break"));
}

// The real program's window serving its terminal over RFC 2217: a client sets the rate and
// leaves, and the terminal says the line went back to what the window was started with.
void TestWindowOptions::windowSaysLineRestored()
{
    PseudoTerminal line(QStringLiteral("ttyServed"));
    QVERIFY2(line.isOpen(), qPrintable(line.errorString()));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess tarvik;
    startWindow(&tarvik, {"--connect", "--port", line.aliasPath(), "--listen", "--pipe",
                          QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)});
    QString errors;
    const auto said = [&](const QString &what) {
        return QTest::qWaitFor(
            [&] {
                errors += QString::fromLocal8Bit(tarvik.readAllStandardError());
                return errors.contains(what);
            },
            WaitMs);
    };
    QVERIFY2(said(QStringLiteral("serving, waiting for a client")), qPrintable(errors));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(WaitMs));
    // WILL COM-PORT-OPTION, WILL and DO BINARY, then SET-BAUDRATE 19200; the server answers with
    // the rate in force under the command's code + 100.
    client.write(QByteArray("\xff\xfb\x2c\xff\xfb\x00\xff\xfd\x00"
                            "\xff\xfa\x2c\x01\x00\x00\x4b\x00\xff\xf0",
                            19));
    const QByteArray answer("\xff\xfa\x2c\x65\x00\x00\x4b\x00\xff\xf0", 10);
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += client.readAll();
            return got.contains(answer);
        },
        WaitMs));
    QCOMPARE(line.lineSettings().baudRate, 19200);
    client.disconnectFromHost();
    const QString restored =
        QStringLiteral("device %1: the client that set the line has left: back to 9600 8N1, "
                       "flow none, as started")
            .arg(line.aliasPath());
    QVERIFY2(said(restored), qPrintable(errors));
    QCOMPARE(line.lineSettings().baudRate, 9600);
    tarvik.terminate();
    QVERIFY(tarvik.waitForFinished(WaitMs));
    QCOMPARE(tarvik.exitCode(), 0);
}

QTEST_MAIN(TestWindowOptions)
#include "tst_windowoptions.moc"
