// The serial adapter on a real UART driver: a Linux guest under QEMU runs it on its COM2, a
// 16550 that the kernel's 8250 driver programs. QEMU traces what the driver programs into the
// UART (serial_update_parameters) and joins the UART's line to a socket of this test.
// run.sh makes the guest and names its kernel and initramfs in TARVIK_QEMU_KERNEL and
// TARVIK_QEMU_INITRD.

#include "guestprotocol.h"
#include "pipeserver.h"
#include "portsettings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

const char QemuProgram[] = "qemu-system-x86_64";
// No KVM on these machines: TCG alone, one CPU, no devices but the two UARTs.
const char KernelCommandLine[] = "console=ttyS0,115200 quiet loglevel=1 panic=-1 rdinit=/init";
const char GuestMemory[] = "256M";
const char TraceEvent[] = "serial_update_parameters";
// TCG boots in seconds on an idle machine; a busy one takes many times that.
constexpr int BootLimitMs = 300000;
constexpr int AnswerLimitMs = 60000;
constexpr int PowerOffLimitMs = 30000;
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

// QEMU with the guest: its console, ttyS0, on QEMU's standard input and output, together with
// the trace (so that each trace line stands where it happened among the answers); its ttyS1
// connected to a socket of the test.
class QemuGuest
{
public:
    explicit QemuGuest(const QString &kernel, const QString &initrd, const QString &lineSocket)
    {
        qemu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        qemu.start(QLatin1String(QemuProgram),
                   {QStringLiteral("-machine"),
                    QStringLiteral("pc"),
                    QStringLiteral("-accel"),
                    QStringLiteral("tcg"),
                    QStringLiteral("-m"),
                    QLatin1String(GuestMemory),
                    QStringLiteral("-nodefaults"),
                    QStringLiteral("-no-user-config"),
                    QStringLiteral("-display"),
                    QStringLiteral("none"),
                    QStringLiteral("-no-reboot"),
                    QStringLiteral("-kernel"),
                    kernel,
                    QStringLiteral("-initrd"),
                    initrd,
                    QStringLiteral("-append"),
                    QLatin1String(KernelCommandLine),
                    QStringLiteral("-serial"),
                    QStringLiteral("stdio"),
                    QStringLiteral("-chardev"),
                    QStringLiteral("socket,id=line,path=%1").arg(lineSocket),
                    QStringLiteral("-serial"),
                    QStringLiteral("chardev:line"),
                    QStringLiteral("-trace"),
                    QLatin1String(TraceEvent),
                    QStringLiteral("-D"),
                    QStringLiteral("/dev/stdout")});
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
            if (line.startsWith(QLatin1String(TraceEvent))) {
                answer.trace.append(line);
                continue;
            }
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

    void remember(const QString &line)
    {
        recent.append(line);
        if (recent.size() > RecentLines)
            recent.removeFirst();
    }

    QProcess qemu;
    QStringList recent;
};

QByteArray openCommand(int baud, int dataBits, int parity, int stopBits)
{
    return QByteArray(GuestProtocol::Open) + ' ' + QByteArray::number(baud) + ' ' +
           QByteArray::number(dataBits) + ' ' + QByteArray::number(parity) + ' ' +
           QByteArray::number(stopBits);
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
    *programmed = answer.trace.isEmpty() ? QString() : uartOfTrace(answer.trace.last());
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

QTEST_GUILESS_MAIN(TestUart)
#include "tst_uart.moc"
