/*
 * Passes the program's log lines to the Windows event log and keeps the registry entry that names
 * the file with the message texts. An object that gets an event source adds itself to EventLog as
 * a sink and receives lines through write until it is destroyed; without a source it stays out of
 * the log. Registering needs no object, but it writes below HKEY_LOCAL_MACHINE, which normally
 * takes administrator rights.
 */
#include "windowseventlog.h"

#include <windows.h>

namespace {

// As eventmessages.mc numbers them.
constexpr DWORD ChangeEventId = 1;
constexpr DWORD WarningEventId = 2;
constexpr DWORD FailureEventId = 3;
constexpr DWORD AllTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
const QString SourceKey =
    QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarvik");

LPCWSTR wide(const QString &text)
{
    // Borrows the string's buffer, so text has to outlive the use of the pointer.
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

QString failure(LSTATUS status)
{
    return qt_error_string(int(status));
}

} // namespace

const QString WindowsEventLog::Source = QStringLiteral("Tarvik");

WindowsEventLog::WindowsEventLog()
    : source(RegisterEventSourceW(nullptr, wide(Source)))
{
    if (source)
        EventLog::addSink(this);
}

WindowsEventLog::~WindowsEventLog()
{
    if (!source)
        return;
    // Taken out before the handle is closed, as write uses that handle.
    EventLog::removeSink(this);
    DeregisterEventSource(source);
}

void WindowsEventLog::write(EventLog::Kind kind, const QString &text)
{
    const WORD type = kind == EventLog::Kind::Failure   ? EVENTLOG_ERROR_TYPE
                      : kind == EventLog::Kind::Warning ? EVENTLOG_WARNING_TYPE
                                                        : EVENTLOG_INFORMATION_TYPE;
    const DWORD id = kind == EventLog::Kind::Failure   ? FailureEventId
                     : kind == EventLog::Kind::Warning ? WarningEventId
                                                       : ChangeEventId;
    LPCWSTR strings[] = {wide(text)};
    ReportEventW(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
}

QString WindowsEventLog::registerSource(const QString &messageFile)
{
    HKEY key = nullptr;
    // Opens the key if it exists, so registering again replaces the values.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(SourceKey), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return failure(status);
    const DWORD types = AllTypes;
    // The size is in bytes and includes the closing null: a path of 10 characters gives 22.
    status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE *>(messageFile.utf16()),
                            DWORD((messageFile.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                reinterpret_cast<const BYTE *>(&types), sizeof types);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? QString() : failure(status);
}

QString WindowsEventLog::unregisterSource()
{
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(SourceKey));
    // A key that is already gone counts as success, so removal can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? QString() : failure(status);
}
