#include "winecheck.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>

namespace WineCheck {

namespace {

// How often a wait looks again at what it waits for; the pipe itself needs no tick.
constexpr int LookIntervalMs = 10;

int failed = 0;

} // namespace

void check(bool ok, const QString &what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", qPrintable(what));
    if (!ok)
        ++failed;
}

int failures()
{
    return failed;
}

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QTimer look;
    look.start(LookIntervalMs);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

} // namespace WineCheck
