#include "termination.h"

#include <QAtomicInteger>
#include <QAtomicPointer>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace {

QAtomicPointer<QCoreApplication> application = nullptr;
QAtomicInteger<DWORD> request = DWORD(-1);

// Called on a thread of the system's: the quit is posted to the event loop's own thread. Before
// there is one, the system's own handling ends the program, nothing being open yet.
BOOL WINAPI onConsoleControl(DWORD event)
{
    QCoreApplication *app = application.loadAcquire();
    if (app == nullptr)
        return FALSE;
    request.storeRelease(event);
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

// Windows has no signals that ask for something: only the console's events are taken, and those
// when the event loop is there to end.
void catchSignals() {}

// A window is asked to end through WM_CLOSE or WM_QUERYENDSESSION, which Qt turns into closing
// it. Headless, in a console, Ctrl+C, Ctrl+Break and the console's closing end it the same way.
void quitOnTerminationRequest(QCoreApplication *app)
{
    application.storeRelease(app);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

QString terminationRequest()
{
    switch (request.loadAcquire()) {
    case CTRL_C_EVENT:
        return QStringLiteral("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("the console closing");
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return QStringLiteral("the session ending");
    default:
        return QString();
    }
}

// No signals to ask with: nothing calls.
void onRequest(Request, QObject *, const std::function<void()> &) {}
