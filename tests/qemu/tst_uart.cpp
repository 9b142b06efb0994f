// The serial adapter on a real UART driver: a Linux guest under QEMU runs it on its COM2, a
// 16550 that the kernel's 8250 driver programs. QEMU traces what the driver programs into the
// UART (serial_update_parameters, and each register write: DTR and RTS, the break bit) to a file
// of this test, and joins the UART's line to a socket of this test. The guest also lists its
// ports as --list does, from its own sysfs, and runs the real window with its monitor on COM2.
// run.sh makes the guest and names its kernel and initramfs in TARVIK_QEMU_KERNEL and
// TARVIK_QEMU_INITRD.

#include "guestmachine.h"
#include "guestprotocol.h"
#include "pipeserver.h"
#include "portsettings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// What the driver programmed: the line's parameters, and each write to a UART register, whose
// modem control register (MCR) holds DTR and RTS and line control register (LCR) the break bit.
// The writes do not say which UART they went to; the console's own UART is programmed once, at
// boot, so an MCR or LCR write while the guest works on a command is COM2's.
const char TraceEvent[] = "serial_update_parameters";
const char RegisterWrite[] = "serial_write";
constexpr int LcrAddress = 3;
constexpr int McrAddress = 4;
constexpr int McrDtr = 0x01;
constexpr int McrRts = 0x02;
constexpr int McrLines = McrDtr | McrRts;
constexpr int LcrBreak = 0x40;
using GuestMachine::AnswerLimitMs;
using GuestMachine::BootLimitMs;
using GuestMachine::PowerOffLimitMs;
constexpr int ConnectLimitMs = 30000;
constexpr int RecentLines = 40;
constexpr int ByteValues = 256;
// Start, 8 data bits, stop.
constexpr int BitsPerByte8N1 = 10;

// What QEMU's trace says the UART runs: "<baud> <parity> <data bits> <stop bits>", where the
// stop bits are 1 or 2 and 2 is also the setting that sends 1.5 stop bits with 5 data bits.
QString uart(int baud, char parity, int dataBits, int stopBits)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(baud)
        .arg(QLatin1Char(parity))
        .arg(dataBits)
        .arg(stopBits);
}

QString uartOfTrace(const QString &traceLine)
{
    static const QRegularExpression parameters(
        QStringLiteral("baudrate=(\\d+) parity='(.)' data=(\\d) stop=(\\d)"));
    const QRegularExpressionMatch match = parameters.match(traceLine);
    if (!match.hasMatch())
        return QString();
    return QStringList{match.captured(1), match.captured(2), match.captured(3), match.captured(4)}
        .join(QLatin1Char(' '));
}

// One register write as QEMU's trace gives it, with the host's time of it.
struct RegisterValue
{
    double seconds = 0;
    int value = 0;
};

// "<pid>@<seconds>.<micro>:serial_write write addr 0x04 val 0x0b", each write to the register
// at address in turn.
QList<RegisterValue> writesTo(int address, const QStringList &trace)
{
    static const QRegularExpression write(
        QStringLiteral("(?:@([0-9.]+):)?serial_write write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)"));
    QList<RegisterValue> writes;
    for (const QString &line : trace) {
        const QRegularExpressionMatch match = write.match(line);
        if (match.hasMatch() && match.captured(2).toInt(nullptr, 16) == address)
            writes.append({match.captured(1).toDouble(), match.captured(3).toInt(nullptr, 16)});
    }
    return writes;
}

QString hex(const QList<RegisterValue> &writes)
{
    QStringList values;
    for (const RegisterValue &write : writes)
        values << QStringLiteral("0x%1").arg(write.value, 2, 16, QLatin1Char('0'));
    return values.join(QLatin1Char(' '));
}

QByteArray byteValues(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(i % ByteValues));
    return bytes;
}

// One answer of the guest, with the trace lines that QEMU wrote while the guest worked on it.
struct Answer
{
    QStringList lines;
    QStringList trace;

    QStringList withWord(const char *word) const
    {
        const QString prefix = QLatin1String(word) + QLatin1Char(' ');
        QStringList found;
        for (const QString &line : lines)
            if (line == QLatin1String(word) || line.startsWith(prefix))
                found.append(line.mid(prefix.size()));
        return found;
    }
    bool has(const char *word) const { return lines.contains(QLatin1String(word)); }
};

// QEMU with the guest: its console, ttyS0, on QEMU's standard input and output; QEMU's trace of
// the UARTs in a file of its own, read up to where it stands once each answer is complete; its
// ttyS1 connected to a socket of the test.
class QemuGuest
{
public:
    explicit QemuGuest(const QString &kernel, const QString &initrd, const QString &lineSocket)
        : traceFile(traceDirectory.filePath(QStringLiteral("trace")))
    {
        qemu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        qemu.start(QLatin1String(GuestMachine::Program),
                   GuestMachine::arguments(kernel, initrd) +
                       QStringList{QStringLiteral("-serial"), QStringLiteral("stdio"),
                                   QStringLiteral("-chardev"),
                                   QStringLiteral("socket,id=line,path=%1").arg(lineSocket),
                                   QStringLiteral("-serial"), QStringLiteral("chardev:line"),
                                   QStringLiteral("-trace"), QLatin1String(TraceEvent),
                                   QStringLiteral("-trace"), QLatin1String(RegisterWrite),
                                   QStringLiteral("-msg"), QStringLiteral("timestamp=on"),
                                   QStringLiteral("-D"), traceFile.fileName()});
    }
    ~QemuGuest()
    {
        if (qemu.state() == QProcess::NotRunning)
            return;
        send(GuestProtocol::PowerOff);
        if (!qemu.waitForFinished(PowerOffLimitMs)) {
            qemu.kill();
            qemu.waitForFinished();
        }
    }
    QemuGuest(const QemuGuest &) = delete;
    QemuGuest &operator=(const QemuGuest &) = delete;

    bool waitReady() { return answer(BootLimitMs).has(GuestProtocol::Ready); }

    void send(const QByteArray &command) { qemu.write(command + '\n'); }
    // The lines up to Done (or Ready), or what came before QEMU ended or the time ran out.
    Answer answer(int timeoutMs = AnswerLimitMs)
    {
        Answer answer;
        const QDeadlineTimer deadline(timeoutMs);
        const QString prefix = QLatin1String(GuestProtocol::ReplyPrefix);
        QString line;
        while (nextLine(&line, deadline)) {
            if (!line.startsWith(prefix)) {
                remember(line);
                continue;
            }
            const QString text = line.mid(prefix.size());
            answer.lines.append(text);
            if (text == QLatin1String(GuestProtocol::Done) ||
                text == QLatin1String(GuestProtocol::Ready))
                break;
        }
        answer.trace = newTraceLines();
        return answer;
    }
    Answer command(const QByteArray &command)
    {
        send(command);
        return answer();
    }

    // For a failure message: the console's own lines lately, and how QEMU ended.
    QString recentConsole() const
    {
        QString text = recent.join(QLatin1Char('\n'));
        if (qemu.state() == QProcess::NotRunning)
            text += QStringLiteral("\nQEMU ended: %1, exit code %2")
                        .arg(qemu.errorString())
                        .arg(qemu.exitCode());
        return text;
    }

private:
    bool nextLine(QString *line, const QDeadlineTimer &deadline)
    {
        while (!qemu.canReadLine()) {
            if (qemu.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            qemu.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        *line = QString::fromUtf8(qemu.readLine()).trimmed();
        return true;
    }

    // QEMU writes each trace line out as it happens, before the guest's answer that follows it
    // reaches the console: what the file holds once an answer is in is what came before it.
    QStringList newTraceLines()
    {
        if (!traceFile.isOpen() && !traceFile.open(QIODevice::ReadOnly))
            return {};
        traceRest += traceFile.readAll();
        const qsizetype end = traceRest.lastIndexOf('\n');
        if (end < 0)
            return {};
        const QStringList lines = QString::fromUtf8(traceRest.left(end)).split(QLatin1Char('\n'));
        traceRest.remove(0, end + 1);
        return lines;
    }

    void remember(const QString &line)
    {
        recent.append(line);
        if (recent.size() > RecentLines)
            recent.removeFirst();
    }

    QTemporaryDir traceDirectory;
    QFile traceFile;
    QByteArray traceRest;
    QProcess qemu;
    QStringList recent;
};

QByteArray openCommand(int baud, int dataBits, int parity, int stopBits, int dtr = LINE_AS_OPENED,
                       int rts = LINE_AS_OPENED)
{
    return QByteArray(GuestProtocol::Open) + ' ' + QByteArray::number(baud) + ' ' +
           QByteArray::number(dataBits) + ' ' + QByteArray::number(parity) + ' ' +
           QByteArray::number(stopBits) + ' ' + QByteArray::number(dtr) + ' ' +
           QByteArray::number(rts);
}

} // namespace

class TestUart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void settingsReachTheUart_data();
    void settingsReachTheUart();
    void loopback_data();
    void loopback();
    void modemLinesReachTheUart_data();
    void modemLinesReachTheUart();
    void breakReachesTheUart_data();
    void breakReachesTheUart();
    void listsTheGuestPorts();
    void monitorButtonsReachTheUart();

private:
    // Opens COM2 in the guest; the warnings it gave, and the UART's settings as the trace shows
    // them last.
    bool open(const QByteArray &command, QStringList *warnings, QString *programmed);

    PipeServer line;
    std::unique_ptr<QemuGuest> guest;
};

void TestUart::initTestCase()
{
    const QString kernel = qEnvironmentVariable("TARVIK_QEMU_KERNEL");
    const QString initrd = qEnvironmentVariable("TARVIK_QEMU_INITRD");
    QVERIFY2(!kernel.isEmpty() && !initrd.isEmpty(),
             "TARVIK_QEMU_KERNEL and TARVIK_QEMU_INITRD name no guest: run tests/qemu/run.sh");
    QVERIFY(line.isValid());
    QVERIFY(line.listen());

    QElapsedTimer boot;
    boot.start();
    guest = std::make_unique<QemuGuest>(kernel, initrd, line.path());
    QVERIFY2(line.waitForClient(ConnectLimitMs), qPrintable(guest->recentConsole()));
    QVERIFY2(guest->waitReady(), qPrintable(guest->recentConsole()));
    qInfo("guest booted and ready in %.1f s", boot.elapsed() / 1000.0);
}

void TestUart::cleanupTestCase()
{
    guest.reset();
}

bool TestUart::open(const QByteArray &command, QStringList *warnings, QString *programmed)
{
    const Answer answer = guest->command(command);
    *warnings = answer.withWord(GuestProtocol::Warning);
    const QStringList parameters = answer.trace.filter(QLatin1String(TraceEvent));
    *programmed = parameters.isEmpty() ? QString() : uartOfTrace(parameters.last());
    return answer.has(GuestProtocol::Opened);
}

void TestUart::settingsReachTheUart_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("programmed");
    QTest::addColumn<QString>("warning");

    // A 16550 with the PC's 1.8432 MHz clock makes 115200/n: these it makes (the divisor the
    // driver rounds to makes 110.03 of 110 and 133.95 of 134, which QEMU shows cut to whole bauds).
    const struct
    {
        BaudRateType type;
        int rate;
        int shown;
    } made[] = {{BAUD50, 50, 50},          {BAUD75, 75, 75},          {BAUD110, 110, 110},
                {BAUD134, 134, 133},       {BAUD150, 150, 150},       {BAUD200, 200, 200},
                {BAUD300, 300, 300},       {BAUD600, 600, 600},       {BAUD1200, 1200, 1200},
                {BAUD1800, 1800, 1800},    {BAUD2400, 2400, 2400},    {BAUD4800, 4800, 4800},
                {BAUD9600, 9600, 9600},    {BAUD14400, 14400, 14400}, {BAUD19200, 19200, 19200},
                {BAUD38400, 38400, 38400}, {BAUD57600, 57600, 57600}, {BAUD115200, 115200, 115200}};
    for (const auto &rate : made)
        QTest::addRow("%d 8N1", rate.rate)
            << int(rate.type) << int(DATA_8) << int(PAR_NONE) << int(STOP_1)
            << uart(rate.shown, 'N', 8, 1) << QString();

    // These it does not: the divisor rounds a rate in range, and the serial core keeps the rate
    // the port had (9600, as the port opens) for one out of range.
    const struct
    {
        BaudRateType type;
        int rate;
        int runs;
    } notMade[] = {{BAUD56000, 56000, 57600},
                   {BAUD76800, 76800, 57600},
                   {BAUD128000, 128000, 9600},
                   {BAUD256000, 256000, 9600}};
    for (const auto &rate : notMade)
        QTest::addRow("%d 8N1", rate.rate)
            << int(rate.type) << int(DATA_8) << int(PAR_NONE) << int(STOP_1)
            << uart(rate.runs, 'N', 8, 1)
            << QStringLiteral("the device runs at %1 baud, not the chosen %2")
                   .arg(rate.runs)
                   .arg(rate.rate);

    QTest::newRow("9600 5N1") << int(BAUD9600) << int(DATA_5) << int(PAR_NONE) << int(STOP_1)
                              << uart(9600, 'N', 5, 1) << QString();
    QTest::newRow("9600 6N1") << int(BAUD9600) << int(DATA_6) << int(PAR_NONE) << int(STOP_1)
                              << uart(9600, 'N', 6, 1) << QString();
    QTest::newRow("9600 7N1") << int(BAUD9600) << int(DATA_7) << int(PAR_NONE) << int(STOP_1)
                              << uart(9600, 'N', 7, 1) << QString();
    QTest::newRow("9600 8O1") << int(BAUD9600) << int(DATA_8) << int(PAR_ODD) << int(STOP_1)
                              << uart(9600, 'O', 8, 1) << QString();
    QTest::newRow("9600 8E1") << int(BAUD9600) << int(DATA_8) << int(PAR_EVEN) << int(STOP_1)
                              << uart(9600, 'E', 8, 1) << QString();
    QTest::newRow("9600 8N2") << int(BAUD9600) << int(DATA_8) << int(PAR_NONE) << int(STOP_2)
                              << uart(9600, 'N', 8, 2) << QString();
    QTest::newRow("9600 8N1.5: 1 stop bit, warned")
        << int(BAUD9600) << int(DATA_8) << int(PAR_NONE) << int(STOP_1_5) << uart(9600, 'N', 8, 1)
        << QStringLiteral("1.5 stop bits need 5 data bits; 1 stop bit is sent");
    QTest::newRow("1200 5N1.5: the 1.5-stop-bit setting")
        << int(BAUD1200) << int(DATA_5) << int(PAR_NONE) << int(STOP_1_5) << uart(1200, 'N', 5, 2)
        << QString();
    QTest::newRow("1200 5N2: 1.5 sent, warned")
        << int(BAUD1200) << int(DATA_5) << int(PAR_NONE) << int(STOP_2) << uart(1200, 'N', 5, 2)
        << QStringLiteral("with 5 data bits 1.5 stop bits are sent, not 2");
    QTest::newRow("115200 8E1") << int(BAUD115200) << int(DATA_8) << int(PAR_EVEN) << int(STOP_1)
                                << uart(115200, 'E', 8, 1) << QString();
    QTest::newRow("38400 7O2") << int(BAUD38400) << int(DATA_7) << int(PAR_ODD) << int(STOP_2)
                               << uart(38400, 'O', 7, 2) << QString();
    QTest::newRow("19200 6N1") << int(BAUD19200) << int(DATA_6) << int(PAR_NONE) << int(STOP_1)
                               << uart(19200, 'N', 6, 1) << QString();
    QTest::newRow("56000 7E2: rate warned, the rest as chosen")
        << int(BAUD56000) << int(DATA_7) << int(PAR_EVEN) << int(STOP_2) << uart(57600, 'E', 7, 2)
        << QStringLiteral("the device runs at 57600 baud, not the chosen 56000");
}

void TestUart::settingsReachTheUart()
{
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(QString, programmed);
    QFETCH(QString, warning);

    QStringList warnings;
    QString actual;
    const bool opened = open(openCommand(baud, dataBits, parity, stopBits), &warnings, &actual);
    guest->command(GuestProtocol::Close);
    qInfo("%s: the UART runs %s; warned: %s", QTest::currentDataTag(), qPrintable(actual),
          warnings.isEmpty() ? "nothing" : qPrintable(warnings.join(QStringLiteral("; "))));

    QVERIFY2(opened, qPrintable(guest->recentConsole()));
    QCOMPARE(actual, programmed);
    if (warning.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().endsWith(warning), qPrintable(warnings.first()));
}

void TestUart::loopback_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("count");

    // Every byte value at least once; a few seconds a rate at most.
    QTest::newRow("1200 8N1") << int(BAUD1200) << 1200 << ByteValues;
    QTest::newRow("9600 8N1") << int(BAUD9600) << 9600 << 4 * ByteValues;
    QTest::newRow("57600 8N1") << int(BAUD57600) << 57600 << 16 * ByteValues;
    QTest::newRow("115200 8N1") << int(BAUD115200) << 115200 << 16 * ByteValues;
}

// Bytes from the line reach the adapter, and what it writes goes out, unchanged.
void TestUart::loopback()
{
    QFETCH(int, baud);
    QFETCH(int, rate);
    QFETCH(int, count);

    QStringList warnings;
    QString programmed;
    QVERIFY2(open(openCommand(baud, DATA_8, PAR_NONE, STOP_1), &warnings, &programmed),
             qPrintable(guest->recentConsole()));
    QCOMPARE(programmed, uart(rate, 'N', 8, 1));

    const QByteArray bytes = byteValues(count);
    QElapsedTimer clock;
    clock.start();
    guest->send(QByteArray(GuestProtocol::Echo) + ' ' + QByteArray::number(count));
    QVERIFY(line.send(bytes));
    const QByteArray back = line.receive(count, AnswerLimitMs);
    const double seconds = clock.elapsed() / 1000.0;
    const Answer echoed = guest->answer();
    guest->command(GuestProtocol::Close);

    const double lineSeconds = double(count) * BitsPerByte8N1 / rate;
    // QEMU's UART moves bytes as fast as both sides take them, whatever its rate.
    qInfo("%s: %lld of %d bytes back in %.2f s, %.1f times the line's own pace (baud/10)",
          QTest::currentDataTag(), qint64(back.size()), count, seconds, lineSeconds / seconds);
    QCOMPARE(echoed.withWord(GuestProtocol::Echoed), QStringList{QString::number(count)});
    QCOMPARE(back, bytes);
}

void TestUart::modemLinesReachTheUart_data()
{
    QTest::addColumn<int>("dtr");
    QTest::addColumn<int>("rts");
    // DTR and RTS in the MCR once the port is open, and once it is closed again.
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("closed");

    // The serial core raises both at open, and its hang-up at close drops both; the rows that
    // keep DTR low turn that hang-up off for good, so the rows after them find it off too.
    QTest::newRow("as opened") << int(LINE_AS_OPENED) << int(LINE_AS_OPENED) << McrLines << 0;
    QTest::newRow("RTS off") << int(LINE_AS_OPENED) << int(LINE_OFF) << McrDtr << 0;
    QTest::newRow("DTR on, RTS on") << int(LINE_ON) << int(LINE_ON) << McrLines << 0;
    QTest::newRow("DTR off: the close leaves it low")
        << int(LINE_OFF) << int(LINE_AS_OPENED) << McrRts << McrRts;
    QTest::newRow("DTR off, RTS off") << int(LINE_OFF) << int(LINE_OFF) << 0 << 0;
    QTest::newRow("DTR off, RTS on") << int(LINE_OFF) << int(LINE_ON) << McrRts << McrRts;
    QTest::newRow("as opened, once the hang-up is off")
        << int(LINE_AS_OPENED) << int(LINE_AS_OPENED) << McrLines << McrLines;
}

// DTR and RTS as the UART's modem control register got them, written by the kernel's driver.
void TestUart::modemLinesReachTheUart()
{
    QFETCH(int, dtr);
    QFETCH(int, rts);
    QFETCH(int, open);
    QFETCH(int, closed);

    const Answer opened = guest->command(openCommand(BAUD9600, DATA_8, PAR_NONE, STOP_1, dtr, rts));
    const Answer closing = guest->command(GuestProtocol::Close);
    const QList<RegisterValue> atOpen = writesTo(McrAddress, opened.trace);
    const QList<RegisterValue> atClose = writesTo(McrAddress, closing.trace);
    // What the open's own raising of DTR left of it, before it was lowered again.
    const auto raised = std::find_if(atOpen.cbegin(), atOpen.cend(), [](const RegisterValue &w) {
        return (w.value & McrDtr) != 0;
    });
    const double pulseMs =
        raised != atOpen.cend() && !atOpen.isEmpty() && (atOpen.last().value & McrDtr) == 0
            ? (atOpen.last().seconds - raised->seconds) * 1000
            : 0;
    qInfo("%s: MCR written %s at open (DTR high for %.1f ms of it), %s at close",
          QTest::currentDataTag(), qPrintable(hex(atOpen)), pulseMs, qPrintable(hex(atClose)));

    QVERIFY2(opened.has(GuestProtocol::Opened), qPrintable(guest->recentConsole()));
    QVERIFY2(opened.withWord(GuestProtocol::Warning).isEmpty(),
             qPrintable(opened.withWord(GuestProtocol::Warning).join(QLatin1Char('\n'))));
    QVERIFY(!atOpen.isEmpty());
    QCOMPARE(atOpen.last().value & McrLines, open);
    QVERIFY(!atClose.isEmpty());
    QCOMPARE(atClose.last().value & McrLines, closed);
}

void TestUart::breakReachesTheUart_data()
{
    QTest::addColumn<int>("ms");

    QTest::newRow("250 ms") << 250;
    QTest::newRow("1000 ms") << 1000;
}

// The break bit of the line control register set and cleared once, the other bits as they were,
// at least as long apart as asked for.
void TestUart::breakReachesTheUart()
{
    QFETCH(int, ms);

    const Answer opened = guest->command(openCommand(BAUD9600, DATA_8, PAR_NONE, STOP_1));
    QVERIFY2(opened.has(GuestProtocol::Opened), qPrintable(guest->recentConsole()));
    const QList<RegisterValue> before = writesTo(LcrAddress, opened.trace);
    const Answer broken =
        guest->command(QByteArray(GuestProtocol::Break) + ' ' + QByteArray::number(ms));
    guest->command(GuestProtocol::Close);
    const QList<RegisterValue> lcr = writesTo(LcrAddress, broken.trace);
    const double heldMs = lcr.size() == 2 ? (lcr.last().seconds - lcr.first().seconds) * 1000 : 0;
    qInfo("%s: LCR written %s, the break held %.1f ms", QTest::currentDataTag(),
          qPrintable(hex(lcr)), heldMs);

    QVERIFY2(broken.withWord(GuestProtocol::Failed).isEmpty(),
             qPrintable(broken.lines.join(QLatin1Char('\n'))));
    QVERIFY(!before.isEmpty());
    const int line = before.last().value & ~LcrBreak;
    QCOMPARE(lcr.size(), 2);
    QCOMPARE(lcr.first().value, line | LcrBreak);
    QCOMPARE(lcr.last().value, line);
    QVERIFY2(heldMs >= ms * 0.9, qPrintable(QString::number(heldMs)));
}

// The guest's kernel reserves ttyS0 to ttyS3 and finds a UART behind the first two only: the
// console and COM2. The list names those, and the one the adapter holds, by nothing but sysfs.
void TestUart::listsTheGuestPorts()
{
    const QStringList free = guest->command(GuestProtocol::List).withWord(GuestProtocol::Port);
    QVERIFY2(
        guest->command(openCommand(BAUD9600, DATA_8, PAR_NONE, STOP_1)).has(GuestProtocol::Opened),
        qPrintable(guest->recentConsole()));
    const QStringList held = guest->command(GuestProtocol::List).withWord(GuestProtocol::Port);
    guest->command(GuestProtocol::Close);
    for (const QString &line : free + held)
        qInfo("%s", qPrintable(QString(line).replace(QLatin1Char('\t'), QStringLiteral(" | "))));

    QCOMPARE(free.size(), 2);
    QCOMPARE(held.size(), 2);
    const QStringList devices = {"/dev/ttyS0", "/dev/ttyS1"};
    for (int i = 0; i < devices.size(); ++i) {
        const QStringList fields = free.at(i).split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields.at(0), devices.at(i));
        QCOMPARE(fields.at(1), devices.at(i));
        QVERIFY(fields.at(2) != QLatin1String("-"));
        QCOMPARE(fields.mid(3), (QStringList{"-", "-", "-"}));
    }
    QCOMPARE(held.at(0), free.at(0));
    QCOMPARE(held.at(1).section(QLatin1Char('\t'), 0, 4),
             free.at(1).section(QLatin1Char('\t'), 0, 4));
    QCOMPARE(held.at(1).section(QLatin1Char('\t'), 5),
             QStringLiteral("in use by process 1 (init)"));
}

// The monitor's DTR and RTS, clicked in the real window, as the UART's MCR got them; its lamps
// as the UART's MSR has them. QEMU's UART joined to a socket has no far end to tell it lines,
// and holds CTS, DSR and DCD on whatever the buttons do.
void TestUart::monitorButtonsReachTheUart()
{
    const struct
    {
        const char *command;
        int mcr; // DTR and RTS of the MCR's last write, or -1 where nothing writes it
        QStringList shown;
    } steps[] = {
        {GuestProtocol::Window, -1, {"CTS:on", "DSR:on", "DCD:on", "RI:off", "DTR:on", "RTS:on"}},
        {"click monitorDtr", McrRts, {"DTR:off", "RTS:on", "CTS:on", "DSR:on"}},
        {"click monitorRts", 0, {"DTR:off", "RTS:off", "CTS:on", "DSR:on"}},
        {"click monitorDtr", McrDtr, {"DTR:on", "RTS:off", "CTS:on", "DSR:on"}},
        {"click monitorRts", McrLines, {"DTR:on", "RTS:on", "CTS:on", "DSR:on", "DCD:on"}},
    };
    // The window holds COM2 until it closes: the rows after this one open it too.
    const auto closeWindow = qScopeGuard([this] { guest->command(GuestProtocol::Unwindow); });
    for (const auto &step : steps) {
        const Answer answer = guest->command(step.command);
        const QList<RegisterValue> mcr = writesTo(McrAddress, answer.trace);
        const Answer shown = guest->command(QByteArray(GuestProtocol::Shows) + ' ' +
                                            step.shown.join(QLatin1Char(' ')).toLatin1());
        const QStringList lines = shown.withWord(GuestProtocol::Line);
        qInfo("%s: MCR written %s; shown %s", step.command, qPrintable(hex(mcr)),
              qPrintable(lines.join(QStringLiteral(", "))));

        QVERIFY2(answer.withWord(GuestProtocol::Failed).isEmpty(),
                 qPrintable(answer.lines.join(QLatin1Char('\n'))));
        if (step.command == QLatin1String(GuestProtocol::Window))
            QVERIFY2(answer.has(GuestProtocol::Opened), qPrintable(guest->recentConsole()));
        if (step.mcr >= 0) {
            QVERIFY2(!mcr.isEmpty(), step.command);
            QCOMPARE(mcr.last().value & McrLines, step.mcr);
        }
        for (const QString &line : step.shown)
            QVERIFY2(lines.contains(QString(line).replace(QLatin1Char(':'), QLatin1Char(' '))),
                     qPrintable(QStringLiteral("%1: %2 not shown").arg(step.command, line)));
    }
}

QTEST_GUILESS_MAIN(TestUart)
#include "tst_uart.moc"
