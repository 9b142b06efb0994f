// The guest side of the UART lane: runs as init (PID 1) of a small Linux guest and drives the
// serial adapter on the guest's COM2, a 16550 UART under the kernel's 8250 driver, as the host
// test commands over the console. It also runs the real window, with its monitor, on COM2, on
// Qt's offscreen platform.

#include "guestprotocol.h"
#include "mainwindow.h"
#include "portlisting.h"
#include "serialport.h"

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char ConsoleDevice[] = "/dev/ttyS0";
constexpr speed_t ConsoleRate = B115200;
constexpr qint32 PortTimeoutMs = 10;
// As the window polls its port.
constexpr int PollIntervalMs = 10;
// An echo at the slowest rate the host asks for takes a few seconds.
constexpr int EchoLimitMs = 60000;
constexpr pid_t InitPid = 1;
// What the break's end may take beyond its length, in a guest that TCG runs slowly.
constexpr int BreakEndMarginMs = 2000;
constexpr int WindowBreakMs = 250;
// What the monitor shows follows the device's lines within its StateMs; TCG may be slow.
constexpr int ShowLimitMs = 30000;
const char ComDevice[] = "/dev/ttyS1";
// The monitor's lamps of the input lines and buttons of the output lines, as Line answers them.
struct ShownLine
{
    const char *name;
    const char *objectName;
};
const ShownLine ShownLines[] = {{"CTS", "monitorCTS"}, {"DSR", "monitorDSR"},
                                {"DCD", "monitorDCD"}, {"RI", "monitorRI"},
                                {"DTR", "monitorDtr"}, {"RTS", "monitorRts"}};
// A lamp's text begins with a filled circle when its line is on.
constexpr QChar LitLamp(0x25cf);

struct KernelFileSystem
{
    const char *type;
    const char *target;
};

// The initramfs brings empty mount points only.
void mountKernelFileSystems()
{
    const KernelFileSystem systems[] = {{"proc", "/proc"}, {"sysfs", "/sys"}, {"devtmpfs", "/dev"}};
    for (const KernelFileSystem &system : systems)
        ::mount(system.type, system.target, system.type, 0, nullptr);
}

// The console as a raw line, so that commands and answers pass unchanged.
class Console
{
public:
    explicit Console(const char *device)
        : descriptor(::open(device, O_RDWR | O_NOCTTY))
    {
        termios line{};
        if (descriptor < 0 || ::tcgetattr(descriptor, &line) != 0)
            return;
        ::cfmakeraw(&line);
        ::cfsetspeed(&line, ConsoleRate);
        ::tcsetattr(descriptor, TCSANOW, &line);
    }
    ~Console()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    bool isOpen() const { return descriptor >= 0; }

    // Empty once the console is gone.
    QByteArray readLine()
    {
        QByteArray line;
        char byte = 0;
        while (::read(descriptor, &byte, 1) == 1) {
            if (byte == '\n')
                return line;
            if (byte != '\r')
                line.append(byte);
        }
        return line;
    }

    void answer(const QString &text)
    {
        const QByteArray line = GuestProtocol::ReplyPrefix + text.toUtf8() + '\n';
        qsizetype written = 0;
        while (written < line.size()) {
            const ssize_t n =
                ::write(descriptor, line.constData() + written, line.size() - written);
            if (n <= 0)
                return;
            written += n;
        }
    }

private:
    int descriptor;
};

// The serial adapter's warnings, for the answer; no other output reaches the console.
QStringList &warnings()
{
    static QStringList collected;
    return collected;
}

void collectWarning(QtMsgType, const QMessageLogContext &, const QString &message)
{
    warnings().append(message);
}

class Session
{
public:
    explicit Session(Console *console)
        : console(console)
    {
    }

    // Until the host says to power off, or the console is gone.
    void run()
    {
        console->answer(QLatin1String(GuestProtocol::Ready));
        for (;;) {
            const QList<QByteArray> words = console->readLine().split(' ');
            const QByteArray command = words.first();
            if (command.isEmpty() || command == GuestProtocol::PowerOff)
                return;
            if (command == GuestProtocol::Open)
                open(words);
            else if (command == GuestProtocol::Echo && words.size() > 1)
                echo(words.at(1).toLongLong());
            else if (command == GuestProtocol::Break && words.size() > 1)
                sendBreak(words.at(1).toInt());
            else if (command == GuestProtocol::List)
                list();
            else if (command == GuestProtocol::Close)
                port.reset();
            else if (command == GuestProtocol::Window)
                openWindow();
            else if (command == GuestProtocol::Click && words.size() > 1)
                click(words.at(1));
            else if (command == GuestProtocol::Shows)
                waitShown(words.mid(1));
            else if (command == GuestProtocol::Unwindow)
                closeWindow();
            console->answer(QLatin1String(GuestProtocol::Done));
        }
    }

private:
    void open(const QList<QByteArray> &words)
    {
        const auto value = [&](int index) {
            return index < words.size() ? words.at(index).toInt() : 0;
        };
        PortSettings settings{value(1), value(2), value(3), value(4), FLOW_OFF, PortTimeoutMs};
        settings.DataTerminalReady = value(5);
        settings.RequestToSend = value(6);
        port.reset();
        port = std::make_unique<SerialPort>(QLatin1String(GuestProtocol::PortName), settings);
        warnings().clear();
        const bool opened = port->open(QIODevice::ReadWrite);
        for (const QString &warning : warnings())
            console->answer(
                QStringLiteral("%1 %2").arg(QLatin1String(GuestProtocol::Warning), warning));
        console->answer(QLatin1String(opened ? GuestProtocol::Opened : GuestProtocol::Failed));
    }

    // The event loop runs until the break has ended, as the program's own loop would.
    void sendBreak(int ms)
    {
        const QString why = port ? port->sendBreak(ms) : QStringLiteral("no port open");
        if (!why.isEmpty()) {
            console->answer(QStringLiteral("%1 %2").arg(QLatin1String(GuestProtocol::Failed), why));
            return;
        }
        const QDeadlineTimer deadline(ms + BreakEndMarginMs);
        while (port->isInBreak() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void list()
    {
        for (const QString &line : PortListing::lines())
            console->answer(QStringLiteral("%1 %2").arg(QLatin1String(GuestProtocol::Port), line));
    }

    // Polled as the window polls, so that the bytes take the adapter's own way both ways.
    void echo(qint64 count)
    {
        qint64 echoed = 0;
        const QDeadlineTimer deadline(EchoLimitMs);
        while (port && port->isOpen() && echoed < count && !deadline.hasExpired()) {
            QApplication::processEvents();
            const QByteArray bytes = port->readAll();
            if (bytes.isEmpty())
                QThread::msleep(PollIntervalMs);
            else
                echoed += qMax<qint64>(0, port->write(bytes));
        }
        while (port && port->bytesToWrite() > 0 && !deadline.hasExpired()) {
            QApplication::processEvents();
            QThread::msleep(PollIntervalMs);
        }
        console->answer(
            QStringLiteral("%1 %2").arg(QLatin1String(GuestProtocol::Echoed)).arg(echoed));
    }

    // The window as the user starts it with --monitor, and Connect clicked on COM2.
    void openWindow()
    {
        closeWindow();
        // Each open of a tty raises DTR and RTS: this one before the window's, so that the lines
        // are as the window's own open leaves them, whatever opened COM2 before.
        heldDescriptor = ::open(ComDevice, O_RDWR | O_NOCTTY | O_NONBLOCK);
        window = std::make_unique<MainWindow>();
        window->showMonitor(WindowBreakMs);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            console->answer(QStringLiteral("%1 the window was not shown")
                                .arg(QLatin1String(GuestProtocol::Warning)));
        window->findChild<QComboBox *>(QStringLiteral("cmbPortName"))
            ->setCurrentText(QLatin1String(GuestProtocol::PortName));
        click("btnComConnect");
        const auto *disconnect =
            window->findChild<QToolButton *>(QStringLiteral("btnComDisconnect"));
        console->answer(
            QLatin1String(disconnect->isEnabled() ? GuestProtocol::Opened : GuestProtocol::Failed));
        answerLines();
    }

    void click(const QByteArray &name)
    {
        auto *button =
            window ? window->findChild<QToolButton *>(QString::fromLatin1(name)) : nullptr;
        if (button == nullptr) {
            console->answer(QStringLiteral("%1 no button %2")
                                .arg(QLatin1String(GuestProtocol::Failed), QLatin1String(name)));
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        if (name != "btnComConnect")
            answerLines();
    }

    // Each modem line as its lamp or button shows it: "CTS:on".
    QStringList shownLines() const
    {
        QStringList shown;
        for (const ShownLine &line : ShownLines) {
            const auto *widget = window->findChild<QWidget *>(QLatin1String(line.objectName));
            const auto *lamp = qobject_cast<const QLabel *>(widget);
            const auto *button = qobject_cast<const QToolButton *>(widget);
            const bool on =
                lamp ? lamp->text().startsWith(LitLamp) : button != nullptr && button->isChecked();
            const char *state = widget == nullptr || !widget->isEnabled() ? GuestProtocol::Untold
                                : on                                      ? GuestProtocol::On
                                                                          : GuestProtocol::Off;
            shown << QStringLiteral("%1:%2").arg(QLatin1String(line.name), QLatin1String(state));
        }
        return shown;
    }

    void answerLines()
    {
        if (!window)
            return;
        for (const QString &line : shownLines())
            console->answer(QStringLiteral("%1 %2").arg(QLatin1String(GuestProtocol::Line),
                                                        QString(line).replace(':', ' ')));
    }

    // As the user sees it: the monitor asks the device for its lines every StateMs.
    void waitShown(const QList<QByteArray> &wanted)
    {
        QStringList expected;
        for (const QByteArray &word : wanted)
            expected << QString::fromLatin1(word);
        const QDeadlineTimer deadline(ShowLimitMs);
        while (window && !deadline.hasExpired() && !expected.isEmpty()) {
            const QStringList shown = shownLines();
            if (std::all_of(expected.cbegin(), expected.cend(),
                            [&](const QString &line) { return shown.contains(line); }))
                break;
            QApplication::processEvents(QEventLoop::AllEvents, PollIntervalMs);
            QThread::msleep(PollIntervalMs);
        }
        answerLines();
    }

    void closeWindow()
    {
        window.reset();
        if (heldDescriptor >= 0)
            ::close(heldDescriptor);
        heldDescriptor = -1;
    }

    Console *console;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<MainWindow> window;
    int heldDescriptor = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    // Anywhere else its ttyS0 and COM2 would be the host's own serial ports.
    if (::getpid() != InitPid) {
        qCritical("uartguest runs only as init of the QEMU guest that run.sh makes");
        return EXIT_FAILURE;
    }
    mountKernelFileSystems();
    {
        // No display in the guest: the window draws into memory, as in the host's tests.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        qInstallMessageHandler(collectWarning);
        Console console(ConsoleDevice);
        if (console.isOpen())
            Session(&console).run();
    }
    // Init must not return: the kernel would panic.
    ::sync();
    ::reboot(RB_POWER_OFF);
    return EXIT_SUCCESS;
}
