#include "outputfile.h"

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace OutputFile {

namespace {

HANDLE fileHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// Asked for appending alone, each write goes to the end, even where two services write one file;
// others may read it, and rename or delete it to start a new one, while it is open. A file made
// takes its folder's access rules.
qintptr open(const QString &path, bool append, Readers, QString *error)
{
    const DWORD access = append ? FILE_APPEND_DATA : GENERIC_WRITE;
    const HANDLE file =
        CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), access,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = qt_error_string(int(GetLastError()));
        return InvalidHandle;
    }
    return reinterpret_cast<qintptr>(file);
}

// The console that the program attached to, or whatever standard error was given.
qintptr standardError()
{
    return qintptr(_get_osfhandle(_fileno(stderr)));
}

bool write(qintptr handle, const QByteArray &bytes, QString *error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(fileHandle(handle), bytes.constData() + done, DWORD(bytes.size() - done),
                       &written, nullptr) ||
            written == 0) {
            if (error != nullptr)
                *error = qt_error_string(int(GetLastError()));
            return false;
        }
        done += written;
    }
    return true;
}

void close(qintptr handle)
{
    CloseHandle(fileHandle(handle));
}

// Windows writes a growing file out by itself and frees its cache under pressure.
void letGo(qintptr, Streamed *) {}

QByteArray lineEnd()
{
    return QByteArrayLiteral("\r\n");
}

} // namespace OutputFile
