// Drives the Windows pipe layer the way the pipe link does, against pipeserver.exe, and prints one
// PASS or FAIL line for each thing it checks. One case a run:
//   pipeclient.exe none|busy|stream|stall|close|disconnect|peer|orphan MARKER_DIRECTORY
#include "pipeplatform.h"
#include "winetest.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace WineTest;
using PipePlatform::Handle;
using PipePlatform::InvalidHandle;
using Clock = std::chrono::steady_clock;

// "At once" for a call that must not wait: far below the link's 5000 ms wait, yet generous
// enough for a loaded machine.
constexpr long long AtOnceMs = 2500;
// How much earlier than asked Wine's timer may end a wait.
constexpr long long TimerSlackMs = 500;

int failures = 0;

void check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string text(long long value)
{
    return std::to_string(value);
}

PipePlatform::PipeTarget linkTarget()
{
    PipePlatform::PipeTarget target;
    target.pipeName = PipeName;
    return target;
}

// What PipeSocket::open() does: wait, open, set the mode.
Handle connectLink()
{
    PipePlatform::PipeTarget target = linkTarget();
    const auto start = Clock::now();
    const bool waited = PipePlatform::waitNamedPipe(target, LinkWaitMs);
    const std::uint32_t error = PipePlatform::getLastError();
    check(waited,
          "wait for a free instance: " + (waited ? "free after " + text(msSince(start)) + " ms"
                                                 : "failed with error " + text(error)));
    if (!waited)
        return InvalidHandle;
    const Handle handle = PipePlatform::createFile(target);
    check(handle != InvalidHandle,
          "open the client end: " + (handle != InvalidHandle
                                         ? std::string("ok")
                                         : "error " + text(PipePlatform::getLastError())));
    if (handle == InvalidHandle)
        return handle;
    check(PipePlatform::setByteReadMode(handle), "byte read mode with calls that never wait");
    return handle;
}

void caseNoServer(const std::string &)
{
    PipePlatform::PipeTarget target = linkTarget();
    const auto start = Clock::now();
    const bool waited = PipePlatform::waitNamedPipe(target, LinkWaitMs);
    const std::uint32_t error = PipePlatform::getLastError();
    const long long elapsed = msSince(start);
    check(!waited && error == PipePlatform::ErrorFileNotFound && elapsed < AtOnceMs,
          "wait with no server: failed with error " + text(error) + " after " + text(elapsed) +
              " ms (expected 2, at once)");
}

void caseBusy(const std::string &markers)
{
    PipePlatform::PipeTarget target = linkTarget();
    const auto start = Clock::now();
    const bool waited = PipePlatform::waitNamedPipe(target, LinkWaitMs);
    const std::uint32_t error = PipePlatform::getLastError();
    const long long elapsed = msSince(start);
    signal(markers, Done);
    check(!waited && error == PipePlatform::ErrorSemTimeout &&
              elapsed >= static_cast<long long>(LinkWaitMs) - TimerSlackMs,
          "wait on a busy instance: failed with error " + text(error) + " after " + text(elapsed) +
              " ms (expected 121 after 5000 ms)");
}

// One poll tick of the link: peek, then read exactly what the peek found.
void checkChunk(Handle handle, std::size_t offset, std::uint32_t expected)
{
    char buffer[LinkBufferSize] = {};
    std::uint32_t peeked = 0;
    std::uint32_t read = 0;
    const bool peekOk = PipePlatform::peekNamedPipe(handle, buffer, LinkBufferSize, &peeked);
    const bool readOk = peekOk && PipePlatform::readFile(handle, buffer, peeked, &read);
    bool intact = read == expected;
    for (std::uint32_t i = 0; intact && i < read; ++i)
        intact = buffer[i] == backlogByte(offset + i);
    check(peekOk && readOk && peeked == expected && intact,
          "backlog at byte " + text(offset) + ": peeked " + text(peeked) + ", read " + text(read) +
              (intact ? " in order" : " wrong") + " (expected " + text(expected) + ")");
}

void checkNothingWaiting(Handle handle)
{
    char buffer[LinkBufferSize] = {};
    std::uint32_t peeked = LinkBufferSize;
    const auto start = Clock::now();
    const bool ok = PipePlatform::peekNamedPipe(handle, buffer, LinkBufferSize, &peeked);
    const long long elapsed = msSince(start);
    check(ok && peeked == 0 && elapsed < AtOnceMs, "peek with nothing waiting: " + text(peeked) +
                                                       " bytes after " + text(elapsed) +
                                                       " ms (expected 0, at once)");
}

struct Upload
{
    std::vector<char> bytes;
    std::size_t sent = 0;
    long long longestCallMs = 0;
    int calls = 0;

    explicit Upload(std::size_t size)
        : bytes(size)
    {
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = uploadByte(i);
    }

    // One write of everything not yet taken, as the link makes on each poll.
    bool writeRest(Handle handle, std::uint32_t *taken)
    {
        const auto start = Clock::now();
        const bool ok = PipePlatform::writeFile(
            handle, bytes.data() + sent, static_cast<std::uint32_t>(bytes.size() - sent), taken);
        longestCallMs = std::max(longestCallMs, msSince(start));
        ++calls;
        sent += *taken;
        return ok;
    }

    // Writes on, one poll apart, until the server has taken everything or a write fails.
    bool finish(Handle handle)
    {
        const auto start = Clock::now();
        std::uint32_t taken = 0;
        while (sent < bytes.size() && msSince(start) < AwaitTimeoutMs) {
            if (!writeRest(handle, &taken))
                return false;
            if (sent < bytes.size())
                Sleep(PollIntervalMs);
        }
        return sent == bytes.size();
    }
};

void checkUpload(Handle handle)
{
    Upload upload(UploadSize);
    const bool ok = upload.finish(handle);
    check(ok && upload.longestCallMs < AtOnceMs,
          "write of 5000 bytes: " + text(upload.sent) + " taken in " + text(upload.calls) +
              " calls, the longest " + text(upload.longestCallMs) + " ms (expected all, at once)");
}

void caseStream(const std::string &markers)
{
    const Handle handle = connectLink();
    if (handle == InvalidHandle)
        return;
    check(await(markers, Sent), "the server sent its backlog of 3000 bytes in writes of 1000");
    const std::uint32_t chunks[] = {LinkBufferSize, LinkBufferSize,
                                    BacklogSize - 2 * LinkBufferSize};
    std::size_t offset = 0;
    for (std::uint32_t expected : chunks) {
        checkChunk(handle, offset, expected);
        offset += expected;
    }
    checkNothingWaiting(handle);
    checkUpload(handle);
    PipePlatform::closeHandle(handle);
}

// A server that stops reading: writes take what fits and return at once; once the server reads
// again it gets every byte, in order.
void caseStall(const std::string &markers)
{
    const Handle handle = connectLink();
    if (handle == InvalidHandle)
        return;
    Upload upload(StallUploadSize);
    std::uint32_t taken = 0;
    bool ok = true;
    do {
        ok = upload.writeRest(handle, &taken);
    } while (ok && taken > 0 && upload.sent < upload.bytes.size());
    check(ok && taken == 0 && upload.sent > 0 && upload.longestCallMs < AtOnceMs,
          "writes to a server that reads nothing: " + text(upload.sent) + " bytes taken in " +
              text(upload.calls) + " calls, then none; the longest call " +
              text(upload.longestCallMs) + " ms (expected what fits, then a full pipe, at once)");
    signal(markers, Sent);
    const bool finished = upload.finish(handle);
    check(finished && upload.longestCallMs < AtOnceMs,
          "the rest once the server reads again: " + text(upload.sent) + " of " +
              text(upload.bytes.size()) + " bytes taken, the longest call " +
              text(upload.longestCallMs) + " ms");
    check(await(markers, Done), "the server received every byte in order");
    PipePlatform::closeHandle(handle);
}

// Every call after the server's end has gone; the link polls with peek and read.
void checkGone(Handle handle, const std::string &how, std::uint32_t expectedPeekError)
{
    char buffer[LinkBufferSize] = {};
    // A failed peek must leave the count alone: the link reads by it.
    const std::uint32_t untouched = LinkBufferSize + 1;
    std::uint32_t count = untouched;
    const bool peekOk = PipePlatform::peekNamedPipe(handle, buffer, LinkBufferSize, &count);
    const std::uint32_t peekError = PipePlatform::getLastError();
    check(!peekOk && peekError == expectedPeekError && count == untouched,
          "peek after " + how + ": error " + text(peekError) + ", count " +
              (count == untouched ? std::string("left alone") : "set to " + text(count)) +
              " (expected " + text(expectedPeekError) + ", left alone)");
    const bool readOk = PipePlatform::readFile(handle, buffer, 1, &count);
    const std::uint32_t readError = PipePlatform::getLastError();
    check(!readOk && readError == expectedPeekError, "read after " + how + ": error " +
                                                         text(readError) + " (expected " +
                                                         text(expectedPeekError) + ")");
    std::uint32_t written = 1;
    const bool writeOk = PipePlatform::writeFile(handle, buffer, 1, &written);
    check(!writeOk && written == 0, "write after " + how + ": fails, " + text(written) +
                                        " written, error " + text(PipePlatform::getLastError()));
}

void caseClose(const std::string &markers)
{
    const Handle handle = connectLink();
    if (handle == InvalidHandle)
        return;
    checkNothingWaiting(handle);
    signal(markers, Connected);
    check(await(markers, Closed), "the server closed its end");
    checkGone(handle, "the server closed", PipePlatform::ErrorBrokenPipe);
    PipePlatform::closeHandle(handle);
}

void caseDisconnect(const std::string &markers)
{
    const Handle handle = connectLink();
    if (handle == InvalidHandle)
        return;
    signal(markers, Connected);
    check(await(markers, Closed), "the server called DisconnectNamedPipe");
    checkGone(handle, "DisconnectNamedPipe", ERROR_PIPE_NOT_CONNECTED);
    signal(markers, Done);
    PipePlatform::closeHandle(handle);
}

HANDLE native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::string errorText(DWORD error)
{
    return "error " + text(error);
}

// Room for the largest SID there can be.
struct UserBuffer
{
    alignas(TOKEN_USER) BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];

    PSID sid() { return reinterpret_cast<TOKEN_USER *>(bytes)->User.Sid; }
};

std::string sidText(PSID sid)
{
    LPSTR converted = nullptr;
    if (!ConvertSidToStringSidA(sid, &converted))
        return "(unreadable SID, " + errorText(GetLastError()) + ")";
    const std::string result(converted);
    LocalFree(converted);
    return result;
}

// The calls that the layer's server check is made of, one by one, so that a call that Wine lacks
// shows by name instead of as a refused open.
bool readUser(HANDLE process, const std::string &whose, UserBuffer &user)
{
    HANDLE token = nullptr;
    const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token) != 0;
    check(opened, "OpenProcessToken of " + whose + ": " +
                      (opened ? std::string("ok") : errorText(GetLastError())));
    if (!opened)
        return false;
    DWORD size = 0;
    const bool read =
        GetTokenInformation(token, TokenUser, user.bytes, sizeof user.bytes, &size) != 0;
    const DWORD error = GetLastError();
    CloseHandle(token);
    check(read, "GetTokenInformation TokenUser of " + whose + ": " +
                    (read ? sidText(user.sid()) : errorText(error)));
    return read;
}

bool readServerId(Handle handle, const std::string &markers, ULONG *id)
{
    const bool ok = GetNamedPipeServerProcessId(native(handle), id) != 0;
    const std::string expected = recorded(markers, ServerId);
    check(ok && text(*id) == expected,
          "GetNamedPipeServerProcessId: " +
              (ok ? "process " + text(*id) : errorText(GetLastError())) +
              " (expected the server's own " + expected + ")");
    return ok;
}

void checkServerUser(Handle handle, const std::string &markers, PSID own)
{
    ULONG id = 0;
    if (!readServerId(handle, markers, &id))
        return;
    const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    check(server != nullptr,
          "OpenProcess of the server, limited query: " +
              (server != nullptr ? std::string("ok") : errorText(GetLastError())));
    if (server == nullptr)
        return;
    UserBuffer theirs;
    if (readUser(server, "the server", theirs))
        check(EqualSid(own, theirs.sid()), "EqualSid: the server runs as this user");
    CloseHandle(server);
}

// No process here runs as LocalSystem, so only the recognition itself can be checked.
void checkLocalSystemKnown(PSID own)
{
    BYTE localSystem[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof localSystem;
    const bool made = CreateWellKnownSid(WinLocalSystemSid, nullptr, localSystem, &size) != 0;
    check(made && IsWellKnownSid(localSystem, WinLocalSystemSid) &&
              !IsWellKnownSid(own, WinLocalSystemSid),
          "IsWellKnownSid: LocalSystem is " +
              (made ? sidText(localSystem) : std::string("unmade")) + ", this user is not it");
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The open asks that a server may identify this client but not act as it. Wine grants every
// server full impersonation whatever the client asks, so there the level is only shown.
void checkImpersonationLevel(Handle handle, const std::string &markers)
{
    std::uint32_t written = 0;
    const bool wrote = PipePlatform::writeFile(handle, "!", 1, &written);
    check(wrote && await(markers, Sent), "the server read from this client and impersonated it");
    const std::string level = recorded(markers, ImpersonationLevel);
    const std::string found = "the server may act as this client at level " + level +
                              " (identification is " + text(SecurityIdentification) + ")";
    if (underWine())
        std::printf("INFO: %s; Wine does not honour the client's limit\n", found.c_str());
    else
        check(level == text(SecurityIdentification), found);
}

// A server of this client's own user: the check must let it through.
void casePeer(const std::string &markers)
{
    const Handle handle = connectLink();
    if (handle == InvalidHandle)
        return;
    UserBuffer own;
    if (readUser(GetCurrentProcess(), "this process", own)) {
        checkServerUser(handle, markers, own.sid());
        checkLocalSystemKnown(own.sid());
    }
    checkImpersonationLevel(handle, markers);
    signal(markers, Done);
    PipePlatform::closeHandle(handle);
}

// The process that made the pipe is gone, so whoever serves it now cannot be told: refused.
void caseOrphan(const std::string &markers)
{
    PipePlatform::PipeTarget target = linkTarget();
    const bool waited = PipePlatform::waitNamedPipe(target, LinkWaitMs);
    check(waited, "wait for the orphaned pipe: " +
                      (waited ? std::string("free") : errorText(PipePlatform::getLastError())));
    if (!waited)
        return;
    const Handle handle = PipePlatform::createFile(target);
    const std::uint32_t error = PipePlatform::getLastError();
    check(handle == InvalidHandle && error == PipePlatform::ErrorAccessDenied,
          "open with no server process to check: " +
              (handle == InvalidHandle ? "refused with error " + text(error)
                                       : std::string("opened")) +
              " (expected refused with error 5)");
    if (handle != InvalidHandle)
        PipePlatform::closeHandle(handle);
    check(await(markers, Closed), "the server saw the refused client's end closed");
}

struct Case
{
    const char *name;
    void (*run)(const std::string &markers);
};

constexpr Case Cases[] = {
    {"none", caseNoServer}, {"busy", caseBusy},     {"stream", caseStream},
    {"stall", caseStall},   {"close", caseClose},   {"disconnect", caseDisconnect},
    {"peer", casePeer},     {"orphan", caseOrphan},
};

} // namespace

int main(int argc, char *argv[])
{
    // Unbuffered, so that a run stopped by its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3) {
        for (const Case &testCase : Cases) {
            if (std::strcmp(argv[1], testCase.name) == 0) {
                testCase.run(argv[2]);
                return failures == 0 ? 0 : 1;
            }
        }
    }
    std::printf("usage: pipeclient.exe none|busy|stream|stall|close|disconnect|peer|orphan "
                "MARKER_DIRECTORY\n");
    return 2;
}
