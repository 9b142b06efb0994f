#include "logfile.h"

#include <windows.h>

namespace {

HANDLE fileHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// Asked for appending alone, each write goes to the end, even where two services log to one
// file; others may read it, and rename or delete it to start a new one, while it is open.
bool LogFile::open(const QString &path)
{
    const HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = qt_error_string(int(GetLastError()));
        return false;
    }
    handle = reinterpret_cast<qintptr>(file);
    return true;
}

void LogFile::append(const QByteArray &line)
{
    const QByteArray whole = line + "\r\n";
    DWORD written = 0;
    WriteFile(fileHandle(handle), whole.constData(), DWORD(whole.size()), &written, nullptr);
}

void LogFile::close()
{
    CloseHandle(fileHandle(handle));
}
