#include "windowhost.h"

#include "mainwindow.h"

#include <QComboBox>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr int ReadChunk = 4096;
constexpr int GapTickMs = 5;
constexpr double NsPerMs = 1e6;

} // namespace

WindowHost::WindowHost(MainWindow *window, QObject *parent)
    : QObject(parent)
    , window(window)
    , input(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
    , gapTimer(new QTimer(this))
{
    connect(input, &QSocketNotifier::activated, this, &WindowHost::readCommands);
    gapTimer->setTimerType(Qt::PreciseTimer);
    gapTimer->setInterval(GapTickMs);
    connect(gapTimer, &QTimer::timeout, this, &WindowHost::noteTick);
    window->installEventFilter(this);
}

bool WindowHost::eventFilter(QObject *watched, QEvent *event)
{
    // The first paint is the moment the user would see the window.
    if (watched == window && event->type() == QEvent::Paint && !shownReported)
        reportShown();
    // A click shows once its button has painted anew.
    if (watched == clicked && event->type() == QEvent::Paint)
        reportClicked();
    return QObject::eventFilter(watched, event);
}

qint64 WindowHost::steadyNs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void WindowHost::reportShown()
{
    shownReported = true;
    answer("shown " + QByteArray::number(steadyNs()));
}

void WindowHost::readCommands()
{
    char chunk[ReadChunk];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) {
        input->setEnabled(false);
        window->close();
        return;
    }
    pending.append(chunk, count);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        run(QString::fromUtf8(pending.left(end)));
        pending.remove(0, end + 1);
    }
}

void WindowHost::run(const QString &command)
{
    const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    if (words.value(0) == QLatin1String("serial") && words.size() == 3) {
        window->findChild<QComboBox *>(QStringLiteral("cmbPortName"))->setCurrentText(words[1]);
        window->findChild<QComboBox *>(QStringLiteral("cmbBaudRate"))
            ->setCurrentIndex(words[2].toInt());
        click("btnComConnect");
        answer(enabled("btnComDisconnect") ? "serial 1" : "serial 0");
    } else if (words.value(0) == QLatin1String("pipe")) {
        click("btnPipeConnect");
        answer(enabled("btnPipeDisconnect") ? "pipe 1" : "pipe 0");
    } else if (command == QLatin1String("gap reset")) {
        resetGap();
    } else if (command == QLatin1String("gap")) {
        reportGap();
    } else if (words.value(0) == QLatin1String("click") && words.size() == 3) {
        clickTimed(words[1], words[2].toLongLong());
    } else {
        answer("unknown " + command.toUtf8());
    }
}

void WindowHost::resetGap()
{
    longestGapNs = 0;
    sinceTick.start();
    gapTimer->start();
    answer("gap 0");
}

void WindowHost::noteTick()
{
    longestGapNs = qMax(longestGapNs, sinceTick.nsecsElapsed());
    sinceTick.start();
}

// The time since the last tick counts too: the loop may be away right now.
void WindowHost::reportGap()
{
    noteTick();
    gapTimer->stop();
    answer("gap " + QByteArray::number(double(longestGapNs) / NsPerMs, 'f', 1));
}

// Timed from when the command was sent: a click the event loop is too busy to take waits, as
// the user's would.
void WindowHost::clickTimed(const QString &name, qint64 sentNs)
{
    auto *button = window->findChild<QToolButton *>(name);
    if (button == nullptr) {
        answer("clicked -1");
        return;
    }
    clicked = button;
    clickSentNs = sentNs;
    button->installEventFilter(this);
    button->click();
}

void WindowHost::reportClicked()
{
    clicked->removeEventFilter(this);
    clicked = nullptr;
    answer("clicked " + QByteArray::number(double(steadyNs() - clickSentNs) / NsPerMs, 'f', 1));
}

void WindowHost::click(const char *button)
{
    window->findChild<QToolButton *>(QLatin1String(button))->click();
}

bool WindowHost::enabled(const char *button) const
{
    return window->findChild<QToolButton *>(QLatin1String(button))->isEnabled();
}

void WindowHost::answer(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}
