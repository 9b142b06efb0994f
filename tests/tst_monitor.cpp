#include "mainwindow.h"
#include "monitorview.h"
#include "ptyline.h"
#include "serialport.h"
#include "socketlistener.h"
#include "streampump.h"
#include "tracereader.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int BreakMs = 250;
constexpr int StreamTimeoutMs = 60000;
constexpr qsizetype FloodBytes = 4 * 1024 * 1024;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Answers the next file dialog with path, once it is up.
void answerSaveDialog(const QString &path)
{
    QTimer::singleShot(0, [path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return answerSaveDialog(path);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

} // namespace

// The real window with its monitor, between a pseudo-terminal's far end and a socket server's,
// each played on a thread of its own.
class TestMonitor : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SocketListener> listener;
    std::unique_ptr<PtyLine> line;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<StreamPump> deviceEnd;
    std::unique_ptr<StreamPump> pipeEnd;

    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *name) { QTest::mouseClick(child<QToolButton>(name), Qt::LeftButton); }
    QString label(const char *name) const { return child<QLabel>(name)->text(); }
    MonitorView *monitor() const { return window->findChild<MonitorView *>(); }
    TraceReader shown() const { return TraceReader::read(monitor()->lines().toUtf8()); }
    // Sent from the device's far end and from the pipe's, and taken whole at the other.
    void exchange(const QByteArray &fromDevice, const QByteArray &fromPipe);

private slots:
    void init();
    void cleanup();

    void linesAndCountsAreWhatCrossed();
    void sidesStates();
    void pauseStopsFollowingNotTheBridge();
    void clearEmptiesTheLines();
    void saveWritesTheLinesAsTheTrace();
    void breakButtonBreaksTheLine();
    void lampsOfADeviceWithoutModemLines();
    void floodWithTheMonitorIsByteExact();
    void withoutTheOptionNoMonitor();
};

void TestMonitor::init()
{
    listener = std::make_unique<SocketListener>();
    QVERIFY(listener->isListening());
    line = std::make_unique<PtyLine>(QStringLiteral("COM1"), listener->directory());
    QVERIFY2(line->isValid(), qPrintable(line->errorString()));
    SerialPort::setDeviceDirectory(listener->directory());
    window = std::make_unique<MainWindow>();
    window->showMonitor(BreakMs);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(monitor() != nullptr);

    child<QComboBox>("cmbPortName")->setCurrentText(QStringLiteral("COM1"));
    click("btnComConnect");
    QVERIFY(child<QToolButton>("btnComDisconnect")->isEnabled());
    click("btnPipeConnect");
    const int client = listener->takeClient(5000);
    QVERIFY(client >= 0);
    pipeEnd = std::make_unique<StreamPump>(client);
    deviceEnd = std::make_unique<StreamPump>(line->takeMaster());
    QTRY_VERIFY(label("monitorPipe").contains(QStringLiteral("connected to")));
}

void TestMonitor::cleanup()
{
    window.reset();
    deviceEnd.reset();
    pipeEnd.reset();
    line.reset();
    listener.reset();
    SerialPort::setDeviceDirectory(QString());
}

void TestMonitor::exchange(const QByteArray &fromDevice, const QByteArray &fromPipe)
{
    const qint64 pipeHad = pipeEnd->receivedCount();
    const qint64 deviceHad = deviceEnd->receivedCount();
    deviceEnd->send(fromDevice);
    pipeEnd->send(fromPipe);
    QTRY_COMPARE_WITH_TIMEOUT(pipeEnd->receivedCount(), pipeHad + fromDevice.size(),
                              StreamTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(deviceEnd->receivedCount(), deviceHad + fromPipe.size(),
                              StreamTimeoutMs);
}

// Every byte value each way: the lines read back, as a script reads the trace, to the very bytes
// that crossed, and the counts are the log's.
void TestMonitor::linesAndCountsAreWhatCrossed()
{
    const QByteArray fromDevice = everyByteValue().repeated(3);
    const QByteArray fromPipe = everyByteValue() + "hello\r\n";
    exchange(fromDevice, fromPipe);

    QTRY_COMPARE(shown().deviceToPipe, fromDevice);
    QTRY_COMPARE(shown().pipeToDevice, fromPipe);
    const TraceReader read = shown();
    QCOMPARE(read.unreadable, QStringList());
    QVERIFY(read.lengthsAgree);
    QVERIFY2(read.events.filter(QStringLiteral("pipe connected")).size() == 1,
             qPrintable(read.events.join('\n')));
    QTRY_COMPARE(label("monitorCounts"),
                 QStringLiteral("d>p 768 bytes, p>d 263 bytes; dropped d>p 0 (pipe not "
                                "connected), p>d 0 (device not open or full); lost on the line 0"));
    QCOMPARE(monitor()->notShown(), 0);
    QCOMPARE(label("monitorNotShown"), QString());
}

// Each side's name and state as it changes.
void TestMonitor::sidesStates()
{
    QVERIFY2(label("monitorDevice").startsWith(QStringLiteral("Device COM1: open, 9600 8N1")),
             qPrintable(label("monitorDevice")));
    QVERIFY2(label("monitorPipe").contains(QStringLiteral("(client): connected to the server")),
             qPrintable(label("monitorPipe")));
    QVERIFY2(label("monitorPipe").contains(listener->directory()),
             qPrintable(label("monitorPipe")));
    click("btnComDisconnect");
    QTRY_COMPARE(label("monitorDevice"), QStringLiteral("Device COM1: not open"));
    click("btnPipeDisconnect");
    QTRY_VERIFY(label("monitorPipe").endsWith(QStringLiteral("(client): not connected")));
}

// Paused, the lines stand still while the bytes go on; once resumed, what came meanwhile shows.
void TestMonitor::pauseStopsFollowingNotTheBridge()
{
    click("monitorPause");
    QVERIFY(child<QToolButton>("monitorPause")->isChecked());
    const QByteArray fromDevice = "while paused";
    exchange(fromDevice, QByteArray());
    // The counts are told less often than the lines are taken.
    QTRY_VERIFY(label("monitorCounts").startsWith(QStringLiteral("d>p 12 bytes")));
    QTest::qWait(2 * MonitorView::StateMs);
    QCOMPARE(shown().deviceToPipe, QByteArray());

    click("monitorPause");
    QCOMPARE(shown().deviceToPipe, fromDevice);
}

void TestMonitor::clearEmptiesTheLines()
{
    exchange("before", "and back");
    QTRY_COMPARE(shown().pipeToDevice, QByteArray("and back"));
    click("monitorClear");
    QCOMPARE(monitor()->lines(), QString());
    exchange("after", QByteArray());
    QTRY_COMPARE(shown().deviceToPipe, QByteArray("after"));
    QCOMPARE(shown().pipeToDevice, QByteArray());
}

// What Save writes is the lines shown, in the trace's format: a script reads it as it reads a
// trace.
void TestMonitor::saveWritesTheLinesAsTheTrace()
{
    const QByteArray fromDevice = everyByteValue();
    const QByteArray fromPipe = randomBytes(1000, 5);
    exchange(fromDevice, fromPipe);
    QTRY_COMPARE(shown().pipeToDevice, fromPipe);
    QTRY_COMPARE(shown().deviceToPipe, fromDevice);

    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("saved.trace"));
    answerSaveDialog(path);
    click("monitorSave");
    QFile saved(path);
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(saved.errorString()));
    const QByteArray written = saved.readAll();
    QCOMPARE(written, monitor()->lines().toUtf8() + '\n');
    const TraceReader read = TraceReader::read(written);
    QCOMPARE(read.deviceToPipe, fromDevice);
    QCOMPARE(read.pipeToDevice, fromPipe);
    QCOMPARE(read.unreadable, QStringList());
}

// The break goes on the line as --break-ms has it, and the lines tell it among the chunks.
void TestMonitor::breakButtonBreaksTheLine()
{
    QVERIFY(child<QToolButton>("monitorBreak")->isEnabled());
    click("monitorBreak");
    QTRY_VERIFY(
        !shown().events.filter(QStringLiteral("device break of %1 ms").arg(BreakMs)).isEmpty());
}

// A pseudo-terminal has no modem lines: its lamps are out and greyed, and DTR and RTS cannot be
// clicked; once closed, no device tells any.
void TestMonitor::lampsOfADeviceWithoutModemLines()
{
    for (const char *name : {"monitorCTS", "monitorDSR", "monitorDCD", "monitorRI"}) {
        QVERIFY2(!child<QLabel>(name)->isEnabled(), name);
        QVERIFY2(child<QLabel>(name)->text().endsWith(QString::fromLatin1(name).mid(7)), name);
    }
    for (const char *name : {"monitorDtr", "monitorRts"})
        QVERIFY2(!child<QToolButton>(name)->isEnabled(), name);
    click("btnComDisconnect");
    QTRY_VERIFY(!child<QToolButton>("monitorBreak")->isEnabled());
}

// Both ways at once as fast as the far ends go, with the monitor showing: every byte arrives, in
// order; what the monitor could not show it says, and clicks on it act meanwhile.
void TestMonitor::floodWithTheMonitorIsByteExact()
{
    const QByteArray fromDevice = randomBytes(FloodBytes, 21);
    const QByteArray fromPipe = randomBytes(FloodBytes, 22);
    deviceEnd->send(fromDevice);
    pipeEnd->send(fromPipe);
    QTRY_VERIFY_WITH_TIMEOUT(pipeEnd->receivedCount() > 0 && deviceEnd->receivedCount() > 0,
                             StreamTimeoutMs);
    click("monitorPause");
    click("monitorClear");
    QCOMPARE(monitor()->lines(), QString());
    QVERIFY(child<QToolButton>("monitorPause")->isChecked());
    click("monitorPause");
    QVERIFY(!child<QToolButton>("monitorPause")->isChecked());

    QTRY_COMPARE_WITH_TIMEOUT(pipeEnd->receivedCount(), FloodBytes, StreamTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(deviceEnd->receivedCount(), FloodBytes, StreamTimeoutMs);
    QVERIFY(pipeEnd->received() == fromDevice);
    QVERIFY(deviceEnd->received() == fromPipe);
    QTRY_VERIFY(
        label("monitorCounts")
            .startsWith(
                QStringLiteral("d>p %1 bytes, p>d %1 bytes; dropped d>p 0").arg(FloodBytes)));
    const TraceReader read = shown();
    QCOMPARE(read.unreadable, QStringList());
    QVERIFY(monitor()->notShown() > 0);
    QVERIFY(!read.events.filter(QStringLiteral("lines not shown")).isEmpty());
    QVERIFY2(label("monitorNotShown").endsWith(QStringLiteral(" lines not shown")),
             qPrintable(label("monitorNotShown")));
    QVERIFY(monitor()->lines().count('\n') < MonitorView::ScrollbackLines);
}

// The window as it always was: no monitor, and the one size.
void TestMonitor::withoutTheOptionNoMonitor()
{
    MainWindow plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(plain.findChild<MonitorView *>(), nullptr);
    QCOMPARE(plain.minimumSize(), plain.maximumSize());
}

QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
