#include "termination_win.h"

#include <QAtomicInteger>
#include <QAtomicPointer>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <cwctype>
#include <functional>
#include <iterator>
#include <utility>

#include <windows.h>

namespace {

QAtomicPointer<QCoreApplication> application = nullptr;
QAtomicInteger<DWORD> request = DWORD(-1);

// By Request's position; read and written in the event loop's thread only.
struct Answer
{
    QPointer<QObject> context;
    std::function<void()> handler;
    bool waiting = false;
};
Answer answers[2];
// The keys of tarvik-cli's console that ask, by Request's position.
constexpr wchar_t RequestKeys[] = {L'c', L'b'};

void answer(Request asked)
{
    Answer &slot = answers[std::size_t(asked)];
    if (slot.handler && slot.context)
        slot.handler();
    else
        slot.waiting = true;
}

// A console program's own console, which it reads keys from; a window's borrowed one belongs to
// the command prompt that started it.
bool hasOwnConsoleInput()
{
    const auto *base = reinterpret_cast<const BYTE *>(GetModuleHandleW(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    DWORD mode = 0;
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

// Blocks in the console's input for good: the process ends with it waiting.
DWORD WINAPI readKeys(void *)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    INPUT_RECORD record = {};
    DWORD count = 0;
    while (ReadConsoleInputW(input, &record, 1, &count)) {
        if (count != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        const wchar_t key = wchar_t(std::towlower(record.Event.KeyEvent.uChar.UnicodeChar));
        for (std::size_t i = 0; i < std::size(RequestKeys); ++i) {
            if (key == RequestKeys[i])
                answerRequest(Request(i));
        }
    }
    return 0;
}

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
// it. Headless, in a console, Ctrl+C, Ctrl+Break and the console's closing end it the same way;
// there the keys c and b ask for the counters and a break.
void quitOnTerminationRequest(QCoreApplication *app)
{
    application.storeRelease(app);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    if (!hasOwnConsoleInput())
        return;
    const HANDLE reader = CreateThread(nullptr, 0, readKeys, nullptr, 0, nullptr);
    if (reader != nullptr)
        CloseHandle(reader);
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

void onRequest(Request request, QObject *context, const std::function<void()> &handler)
{
    Answer &slot = answers[std::size_t(request)];
    slot.context = context;
    slot.handler = handler;
    if (std::exchange(slot.waiting, false))
        QMetaObject::invokeMethod(
            context, [request] { answer(request); }, Qt::QueuedConnection);
}

void answerRequest(Request request)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app != nullptr)
        QMetaObject::invokeMethod(
            app, [request] { answer(request); }, Qt::QueuedConnection);
}
