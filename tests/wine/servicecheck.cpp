// What the Wine lane of the Windows service (service.sh) asks the real service manager and the
// real Windows calls, printed one item a line for the script to compare:
//   servicecheck.exe state NAME                   the state and both exit codes
//   servicecheck.exe await NAME STATE             the same, once it is STATE (RUNNING, STOPPED),
//                                                 or after a minute; exits 1 when it never was
//   servicecheck.exe config NAME                  start type, process type, account
//   servicecheck.exe arguments NAME               the stored command as CommandLineToArgvW splits
//                                                 it, one argument a line between [ and ]
//   servicecheck.exe append NAME TEXT             TEXT added at the end of the stored command
//   servicecheck.exe message FILE ID TEXT         the event message ID of FILE's message table,
//                                                 as the Event Viewer shows it with TEXT
//   servicecheck.exe process NAME                 the id of the process the service runs in, 0
//                                                 when it runs in none
//   servicecheck.exe control NAME CODE            the control CODE sent, as sc.exe control
//                                                 sends it (Wine's sc.exe has no control)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD AwaitLimitMs = 60000;
constexpr DWORD AwaitStepMs = 100;
constexpr int NumberBase = 10;

struct StateName
{
    DWORD state;
    const wchar_t *name;
};

constexpr StateName States[] = {
    {SERVICE_STOPPED, L"STOPPED"},
    {SERVICE_START_PENDING, L"START_PENDING"},
    {SERVICE_STOP_PENDING, L"STOP_PENDING"},
    {SERVICE_RUNNING, L"RUNNING"},
    {SERVICE_CONTINUE_PENDING, L"CONTINUE_PENDING"},
    {SERVICE_PAUSE_PENDING, L"PAUSE_PENDING"},
    {SERVICE_PAUSED, L"PAUSED"},
};

void print(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &bytes[0], size, nullptr,
                        nullptr);
    std::printf("%s\n", bytes.c_str());
}

int failed(const wchar_t *what)
{
    print(std::wstring(what) + L" failed, error " + std::to_wstring(GetLastError()));
    return 1;
}

const wchar_t *stateName(DWORD state)
{
    for (const StateName &known : States) {
        if (known.state == state)
            return known.name;
    }
    return L"UNKNOWN";
}

SC_HANDLE openService(const wchar_t *name, DWORD access)
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager ? OpenServiceW(manager, name, access) : nullptr;
    if (manager)
        CloseServiceHandle(manager);
    return service;
}

bool queryState(SC_HANDLE service, SERVICE_STATUS_PROCESS *status)
{
    DWORD size = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(status),
                                sizeof *status, &size) != 0;
}

void printState(const SERVICE_STATUS_PROCESS &status)
{
    print(std::wstring(stateName(status.dwCurrentState)) + L" " +
          std::to_wstring(status.dwWin32ExitCode) + L" " +
          std::to_wstring(status.dwServiceSpecificExitCode));
}

int await(const wchar_t *name, const wchar_t *wanted)
{
    const SC_HANDLE service = openService(name, SERVICE_QUERY_STATUS);
    if (!service)
        return failed(L"OpenServiceW");
    SERVICE_STATUS_PROCESS status = {};
    bool reached = false;
    for (DWORD waited = 0; waited <= AwaitLimitMs && !reached; waited += AwaitStepMs) {
        if (!queryState(service, &status))
            return failed(L"QueryServiceStatusEx");
        reached = wanted == nullptr || std::wcscmp(stateName(status.dwCurrentState), wanted) == 0;
        if (!reached)
            Sleep(AwaitStepMs);
    }
    CloseServiceHandle(service);
    printState(status);
    return reached ? 0 : 1;
}

int process(const wchar_t *name)
{
    const SC_HANDLE service = openService(name, SERVICE_QUERY_STATUS);
    if (!service)
        return failed(L"OpenServiceW");
    SERVICE_STATUS_PROCESS status = {};
    const bool known = queryState(service, &status);
    CloseServiceHandle(service);
    if (!known)
        return failed(L"QueryServiceStatusEx");
    print(std::to_wstring(status.dwProcessId));
    return 0;
}

int control(const wchar_t *name, const wchar_t *code)
{
    const SC_HANDLE service = openService(name, SERVICE_USER_DEFINED_CONTROL);
    if (!service)
        return failed(L"OpenServiceW");
    SERVICE_STATUS status = {};
    const bool sent =
        ControlService(service, DWORD(std::wcstoul(code, nullptr, NumberBase)), &status) != 0;
    const DWORD error = GetLastError();
    CloseServiceHandle(service);
    SetLastError(error);
    return sent ? 0 : failed(L"ControlService");
}

// The configuration, in a buffer as large as it needs.
std::vector<BYTE> queryConfig(SC_HANDLE service)
{
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data()),
                             needed, &needed))
        buffer.clear();
    return buffer;
}

// A service opened for what is asked, and its configuration; closed when it goes.
class ConfiguredService
{
public:
    ConfiguredService(const wchar_t *name, DWORD access)
        : service(openService(name, access))
        , buffer(service ? queryConfig(service) : std::vector<BYTE>())
    {
    }
    ~ConfiguredService()
    {
        if (service)
            CloseServiceHandle(service);
    }
    ConfiguredService(const ConfiguredService &) = delete;
    ConfiguredService &operator=(const ConfiguredService &) = delete;

    SC_HANDLE handle() const { return service; }
    // Null where the service could not be opened or asked.
    const QUERY_SERVICE_CONFIGW *config() const
    {
        return buffer.empty() ? nullptr
                              : reinterpret_cast<const QUERY_SERVICE_CONFIGW *>(buffer.data());
    }

private:
    SC_HANDLE service;
    std::vector<BYTE> buffer;
};

int config(const wchar_t *name)
{
    const ConfiguredService service(name, SERVICE_QUERY_CONFIG);
    const QUERY_SERVICE_CONFIGW *config = service.config();
    if (!config)
        return failed(L"QueryServiceConfigW");
    print(L"start " + std::to_wstring(config->dwStartType) + L" type " +
          std::to_wstring(config->dwServiceType) + L" account " +
          (config->lpServiceStartName ? config->lpServiceStartName : L"(none)"));
    return 0;
}

int arguments(const wchar_t *name)
{
    const ConfiguredService service(name, SERVICE_QUERY_CONFIG);
    const QUERY_SERVICE_CONFIGW *config = service.config();
    if (!config)
        return failed(L"QueryServiceConfigW");
    int count = 0;
    wchar_t **split = CommandLineToArgvW(config->lpBinaryPathName, &count);
    for (int i = 0; i < count; ++i)
        print(std::wstring(L"[") + split[i] + L"]");
    LocalFree(split);
    return 0;
}

int append(const wchar_t *name, const wchar_t *text)
{
    const ConfiguredService service(name, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
    const QUERY_SERVICE_CONFIGW *config = service.config();
    if (!config)
        return failed(L"QueryServiceConfigW");
    const std::wstring command = std::wstring(config->lpBinaryPathName) + L" " + text;
    return ChangeServiceConfigW(service.handle(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                SERVICE_NO_CHANGE, command.c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr)
               ? 0
               : failed(L"ChangeServiceConfigW");
}

int message(const wchar_t *file, const wchar_t *id, const wchar_t *text)
{
    const HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return failed(L"LoadLibraryExW");
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(text)};
    wchar_t *formatted = nullptr;
    const DWORD size = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                          FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                      module, DWORD(std::wcstoul(id, nullptr, NumberBase)), 0,
                                      reinterpret_cast<wchar_t *>(&formatted), 0,
                                      reinterpret_cast<va_list *>(inserts));
    FreeLibrary(module);
    if (size == 0)
        return failed(L"FormatMessageW");
    print(std::wstring(L"[") + formatted + L"]");
    LocalFree(formatted);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"state" && argc == 3)
        return await(argv[2], nullptr);
    if (command == L"await" && argc == 4)
        return await(argv[2], argv[3]);
    if (command == L"config" && argc == 3)
        return config(argv[2]);
    if (command == L"arguments" && argc == 3)
        return arguments(argv[2]);
    if (command == L"append" && argc == 4)
        return append(argv[2], argv[3]);
    if (command == L"message" && argc == 5)
        return message(argv[2], argv[3], argv[4]);
    if (command == L"process" && argc == 3)
        return process(argv[2]);
    if (command == L"control" && argc == 4)
        return control(argv[2], argv[3]);
    std::printf("usage: servicecheck.exe state|await|config|arguments|append|message|process|"
                "control ...\n");
    return 2;
}
