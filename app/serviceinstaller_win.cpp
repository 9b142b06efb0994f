#include "exitstatus.h"
#include "options.h"
#include "servicecommand.h"
#include "serviceinstaller.h"
#include "systemtext.h"
#include "windowseventlog.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include <windows.h>

namespace {

// After a crash the manager starts the bridge again 2 s on, as the systemd unit does, however
// often it crashes; the count of crashes starts afresh after a day.
constexpr DWORD RestartDelayMs = 2000;
constexpr DWORD FailureCountResetS = 24 * 60 * 60;
// Far beyond the few seconds that the bridge takes to close.
constexpr int StopTimeoutMs = 30000;
constexpr int StopPollMs = 100;
// Room for any path Windows takes.
constexpr DWORD LongestPath = 32768;
const QString NamePrefix = QStringLiteral("Tarvik ");

struct CloseServiceHandleCall
{
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, CloseServiceHandleCall>;

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

void say(std::FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", SystemText::toBytes(SystemText::printable(line)).constData());
    std::fflush(stream);
}

QString why(DWORD error, const QString &name)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("needs an administrator: run it from a command prompt or PowerShell "
                              "started with \"Run as administrator\"");
    case ERROR_SERVICE_EXISTS:
    case ERROR_DUPLICATE_SERVICE_NAME:
        return QStringLiteral("the service \"%1\" is installed already; to change it, remove it "
                              "first with --remove-service %2")
            .arg(name, name.mid(NamePrefix.size()));
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return QStringLiteral("no service \"%1\" is installed").arg(name);
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return QStringLiteral("the service \"%1\" is being removed already; it goes once nothing "
                              "holds it open, such as services.msc")
            .arg(name);
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return QStringLiteral("the service \"%1\" did not stop within %2 s, and stays installed")
            .arg(name)
            .arg(StopTimeoutMs / 1000);
    default:
        return qt_error_string(int(error));
    }
}

int refused(const char *option, DWORD error, const QString &name)
{
    say(stderr, QStringLiteral("tarvik: --%1: %2").arg(QLatin1String(option), why(error, name)));
    return ExitStatus::Failure;
}

QString ownProgram()
{
    std::vector<wchar_t> path(LongestPath);
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), LongestPath);
    return QString::fromWCharArray(path.data(), int(size));
}

// What services.msc shows of the service, and what the manager does when it crashes.
bool describe(SC_HANDLE service, const Options &options)
{
    QString text = QStringLiteral("Joins the serial port %1 to the pipe %2, both ways. Its log is "
                                  "in the Application event log, source Tarvik.")
                       .arg(options.port, options.fullPipeName());
    SERVICE_DESCRIPTIONW description = {const_cast<LPWSTR>(wide(text))};
    SC_ACTION restart = {SC_ACTION_RESTART, RestartDelayMs};
    SERVICE_FAILURE_ACTIONSW recovery = {FailureCountResetS, nullptr, nullptr, 1, &restart};
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description) &&
           ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &recovery);
}

// LocalSystem is what the manager runs a service as when it is given no account. No account
// that is taken has a password, so none is passed.
ServiceHandle create(SC_HANDLE manager, const QString &name, const QString &command,
                     const QString &account)
{
    const bool system = account.isEmpty() ||
                        account.compare(QLatin1String("LocalSystem"), Qt::CaseInsensitive) == 0;
    return ServiceHandle(CreateServiceW(
        manager, wide(name), wide(name), SERVICE_CHANGE_CONFIG | SERVICE_START | DELETE,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, wide(command), nullptr,
        nullptr, nullptr, system ? nullptr : wide(account), nullptr));
}

// Installed whole or not at all: a service whose description, recovery or event source could not
// be set is removed again.
int install(const Options &options, const QStringList &arguments)
{
    const QString name = NamePrefix + options.serviceName;
    const QString missing = ServiceCommand::missingFolder(options);
    if (!missing.isEmpty()) {
        say(stderr, QStringLiteral("tarvik: %1").arg(missing));
        return ExitStatus::Usage;
    }
    const QString program = ownProgram();
    const QString command =
        ServiceCommand::commandLine(program, ServiceCommand::bridgeArguments(arguments, options));
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return refused("install-service", GetLastError(), name);
    const ServiceHandle service = create(manager.get(), name, command, options.serviceAccount);
    if (!service)
        return refused("install-service", GetLastError(), name);
    const DWORD error = describe(service.get(), options) ? ERROR_SUCCESS : GetLastError();
    const QString problem =
        error == ERROR_SUCCESS ? WindowsEventLog::registerSource(program) : why(error, name);
    if (!problem.isEmpty()) {
        DeleteService(service.get());
        say(stderr, QStringLiteral("tarvik: --install-service: %1").arg(problem));
        return ExitStatus::Failure;
    }
    say(stdout,
        QStringLiteral("installed the service \"%1\", started at boot as: %2").arg(name, command));
    say(stdout, QStringLiteral("start it now with: sc.exe start \"%1\"").arg(name));
    return 0;
}

// The service's process, to wait for its end: it ends a moment after its service has stopped,
// and until then holds its program file and DLLs.
HANDLE serviceProcess(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD size = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status),
                              sizeof status, &size) ||
        status.dwProcessId == 0)
        return nullptr;
    return OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
}

// Stopped, and its process gone. A service that is starting is let start first: until then it
// takes no stop.
DWORD stop(SC_HANDLE service)
{
    const QDeadlineTimer deadline(StopTimeoutMs);
    const HANDLE process = serviceProcess(service);
    SERVICE_STATUS status = {};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           !deadline.hasExpired()) {
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            status.dwCurrentState != SERVICE_START_PENDING)
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        QThread::msleep(StopPollMs);
    }
    const DWORD error = status.dwCurrentState == SERVICE_STOPPED ? ERROR_SUCCESS
                        : deadline.hasExpired()                  ? ERROR_SERVICE_REQUEST_TIMEOUT
                                                                 : GetLastError();
    if (process) {
        WaitForSingleObject(process, DWORD(deadline.remainingTime()));
        CloseHandle(process);
    }
    return error;
}

// Whether a Tarvik service other than the one removed is still there; when that cannot be told,
// it counts as there, and the event source stays.
bool othersLeft(SC_HANDLE manager, const QString &removed)
{
    DWORD needed = 0;
    DWORD count = 0;
    EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr,
                          0, &needed, &count, nullptr, nullptr);
    std::vector<BYTE> buffer(needed);
    if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                               buffer.data(), needed, &needed, &count, nullptr, nullptr))
        return true;
    const auto *services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW *>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const QString name = QString::fromWCharArray(services[i].lpServiceName);
        if (name.startsWith(NamePrefix, Qt::CaseInsensitive) &&
            name.compare(removed, Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

// The event source goes with the last Tarvik service, so that nothing of Tarvik stays behind.
int remove(const Options &options)
{
    const QString name = NamePrefix + options.serviceName;
    const ServiceHandle manager(
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager)
        return refused("remove-service", GetLastError(), name);
    ServiceHandle service(
        OpenServiceW(manager.get(), wide(name), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service)
        return refused("remove-service", GetLastError(), name);
    const DWORD stopped = stop(service.get());
    if (stopped != ERROR_SUCCESS)
        return refused("remove-service", stopped, name);
    if (!DeleteService(service.get()))
        return refused("remove-service", GetLastError(), name);
    service.reset();
    const QString sourceProblem =
        othersLeft(manager.get(), name) ? QString() : WindowsEventLog::unregisterSource();
    if (!sourceProblem.isEmpty())
        say(stderr, QStringLiteral("tarvik: --remove-service: the event source Tarvik stays: %1")
                        .arg(sourceProblem));
    say(stdout, QStringLiteral("stopped and removed the service \"%1\"").arg(name));
    return 0;
}

} // namespace

int manageService(const Options &options, const QStringList &arguments)
{
    return options.serviceAction == Options::ServiceAction::Install ? install(options, arguments)
                                                                    : remove(options);
}
