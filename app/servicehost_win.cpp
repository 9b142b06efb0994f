#include "eventlog.h"
#include "exitstatus.h"
#include "options.h"
#include "service.h"
#include "servicehost.h"
#include "startup.h"
#include "systemtext.h"
#include "termination_win.h"
#include "windowseventlog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdio>

#include <windows.h>

namespace {

// Qt's start and the device's opening; the pipe is connected to afterwards.
constexpr DWORD StartWaitHintMs = 10000;
// The serial side waits up to 2 s for the device to take what is still for it; the pipe closes
// at once.
constexpr DWORD StopWaitHintMs = 5000;
// After the service has stopped, the manager's thread returns at once.
constexpr DWORD DispatcherEndMs = 5000;
// The codes of sc.exe control "Tarvik NAME" CODE that ask what SIGUSR1 and SIGUSR2 ask for on
// Linux: the counters, and a break on the line. 128 to 255 are the service's own to give meaning.
constexpr DWORD CountersControl = 128;
constexpr DWORD BreakControl = 129;

QCoreApplication *application = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Set on the manager's thread once it has called serviceMain, or could not.
HANDLE dispatched = nullptr;
std::atomic<DWORD> dispatchError{ERROR_SUCCESS};
std::atomic<DWORD> stopControl{0};

// Controls are taken only while running: a stop during the start waits until it is running.
void report(DWORD state, int exitStatus = 0)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    if (state == SERVICE_RUNNING)
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = DWORD(exitStatus);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? 1 : 0;
    status.dwWaitHint = state == SERVICE_START_PENDING  ? StartWaitHintMs
                        : state == SERVICE_STOP_PENDING ? StopWaitHintMs
                                                        : 0;
    SetServiceStatus(statusHandle, &status);
}

// Called on the manager's thread: the bridge is ended on its own, as a terminal's Ctrl+C ends
// it, so that both sides close in order before the manager hears that the service stopped.
DWORD WINAPI onControl(DWORD control, DWORD, void *, void *)
{
    if (control == SERVICE_CONTROL_INTERROGATE)
        return NO_ERROR;
    if (control == CountersControl || control == BreakControl) {
        answerRequest(control == CountersControl ? Request::Counters : Request::Break);
        return NO_ERROR;
    }
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN)
        return ERROR_CALL_NOT_IMPLEMENTED;
    stopControl.store(control);
    report(SERVICE_STOP_PENDING);
    QMetaObject::invokeMethod(
        application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR *names)
{
    statusHandle = RegisterServiceCtrlHandlerExW(names[0], onControl, nullptr);
    if (statusHandle)
        report(SERVICE_START_PENDING);
    else
        dispatchError.store(GetLastError());
    SetEvent(dispatched);
}

// Returns once the service has stopped; at once where no service manager started the program.
DWORD WINAPI dispatch(void *)
{
    SERVICE_TABLE_ENTRYW services[] = {{const_cast<LPWSTR>(L""), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(services)) {
        dispatchError.store(GetLastError());
        SetEvent(dispatched);
    }
    return 0;
}

QString stopRequest()
{
    switch (stopControl.load()) {
    case SERVICE_CONTROL_STOP:
        return QStringLiteral("service stop");
    case SERVICE_CONTROL_SHUTDOWN:
        return QStringLiteral("system shutdown");
    default:
        return QString();
    }
}

void reportRunning()
{
    report(SERVICE_RUNNING);
}

int refuse(const QString &line)
{
    EventLog::write(EventLog::Kind::Failure, line);
    return ExitStatus::Usage;
}

// No console handler is set: a service gets the console's logoff event for every user who logs
// off, and must run on.
int runService(const Options &options)
{
    EventLog::takeQtMessages();
    WindowsEventLog eventLog;
    if (options.outcome != Options::Outcome::Run)
        return refuse(QStringLiteral("tarvik: %1").arg(options.message));
    Startup startup(options);
    if (!startup.refusal().isEmpty())
        return refuse(QStringLiteral("tarvik: %1").arg(startup.refusal()));
    return Service::runUntilQuit(options, startup.trace(), stopRequest, reportRunning);
}

int notStartedAsService()
{
    const QString line =
        dispatchError.load() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
            ? QStringLiteral("only the Windows service manager starts Tarvik so: sc.exe start "
                             "\"Tarvik NAME\" starts an installed one, and without --service "
                             "it runs here")
            : qt_error_string(int(dispatchError.load()));
    std::fprintf(stderr, "tarvik: --service: %s\n", SystemText::toBytes(line).constData());
    return ExitStatus::Usage;
}

} // namespace

// The manager talks to the program on a thread of its own; Qt and the bridge stay on this one.
int runUnderServiceManager(int argc, char *argv[], const Options &options)
{
    QCoreApplication app(argc, argv);
    application = &app;
    dispatched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE manager = CreateThread(nullptr, 0, dispatch, nullptr, 0, nullptr);
    if (manager == nullptr || dispatched == nullptr) {
        dispatchError.store(GetLastError());
        return notStartedAsService();
    }
    WaitForSingleObject(dispatched, INFINITE);
    if (dispatchError.load() != ERROR_SUCCESS)
        return notStartedAsService();
    const int status = runService(options);
    report(SERVICE_STOPPED, status);
    WaitForSingleObject(manager, DispatcherEndMs);
    CloseHandle(manager);
    return status;
}
