#include "pipeplatform.h"

#include <windows.h>

namespace PipePlatform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "a DWORD is 32 bits");

HANDLE native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

LPCWSTR wide(const std::u16string &text)
{
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

} // namespace

bool waitNamedPipe(PipeTarget &target, std::uint32_t timeoutMs)
{
    return WaitNamedPipeW(wide(target.pipeName), timeoutMs) != 0;
}

Handle createFile(PipeTarget &target)
{
    const HANDLE handle = CreateFileW(wide(target.pipeName), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return reinterpret_cast<Handle>(handle);
}

bool setByteReadMode(Handle handle)
{
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    return SetNamedPipeHandleState(native(handle), &mode, nullptr, nullptr) != 0;
}

bool peekNamedPipe(Handle handle, char *buffer, std::uint32_t size, std::uint32_t *bytesPeeked)
{
    DWORD count = 0;
    if (!PeekNamedPipe(native(handle), buffer, size, &count, nullptr, nullptr))
        return false;
    *bytesPeeked = count;
    return true;
}

bool readFile(Handle handle, char *buffer, std::uint32_t size, std::uint32_t *bytesRead)
{
    DWORD count = 0;
    const BOOL ok = ReadFile(native(handle), buffer, size, &count, nullptr);
    *bytesRead = count;
    return ok != 0;
}

bool writeFile(Handle handle, const char *data, std::uint32_t size, std::uint32_t *bytesWritten)
{
    DWORD count = 0;
    const BOOL ok = WriteFile(native(handle), data, size, &count, nullptr);
    *bytesWritten = count;
    return ok != 0;
}

bool flushFileBuffers(Handle handle)
{
    return FlushFileBuffers(native(handle)) != 0;
}

bool closeHandle(Handle handle)
{
    return CloseHandle(native(handle)) != 0;
}

std::uint32_t getLastError()
{
    return GetLastError();
}

} // namespace PipePlatform
