// A Win32 named-pipe server, serving the pipe the way VM software serves a guest's serial port:
// a byte pipe. One scenario a run:
//   pipeserver.exe busy|stream|stall|paused|close|disconnect|peer|orphan|tarvik|direct MARKERS
// The orphan scenario starts this program once more, as the keeper of its pipe:
//   pipeserver.exe keeper MARKER_DIRECTORY PIPE_HANDLE CREATOR_ID
// tarvik serves tarvik.exe itself in its end-to-end test, and takes its figures; direct takes the
// same figures of a client that echoes with nothing between, which this program also plays:
//   pipeserver.exe echo MARKER_DIRECTORY
// A scenario serves \\.\pipe\com_1, or the pipe that a third argument names (\\.\pipe\NAME), so
// that several servers can run side by side.
#include "bridgestreams.h"
#include "echofigures.h"
#include "winetest.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace WineTest;

// Room for the whole backlog, so that the server's writes return before the client reads.
constexpr DWORD OutBufferSize = 65536;
// Less than the upload, so that the client's write has to wait for the server's reads.
constexpr DWORD InBufferSize = 512;
// The pipe that tarvik.exe and the echo client are measured on, as roomy both ways as the first.
constexpr DWORD MeasuredBufferSize = 65536;
constexpr DWORD SingleInstance = 1;
constexpr DWORD DefaultTimeout = 0;

std::wstring servedPipe = reinterpret_cast<const wchar_t *>(PipeName);

LPCWSTR pipeName()
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");
    return servedPipe.c_str();
}

int failCall(const char *what)
{
    std::printf("server: %s failed, error %lu\n", what, GetLastError());
    return 1;
}

int failStep(const char *what)
{
    std::printf("server: %s\n", what);
    return 1;
}

HANDLE createPipe()
{
    return CreateNamedPipeW(pipeName(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, SingleInstance,
                            OutBufferSize, InBufferSize, DefaultTimeout, nullptr);
}

// A client that came between CreateNamedPipe and ConnectNamedPipe is connected all the same.
bool acceptClient(HANDLE pipe)
{
    return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

// The same on a pipe opened for overlapped I/O, where every call needs its OVERLAPPED.
bool acceptOverlapped(HANDLE pipe)
{
    OVERLAPPED call = {};
    call.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD unused = 0;
    const bool ok =
        ConnectNamedPipe(pipe, &call) || GetLastError() == ERROR_PIPE_CONNECTED ||
        (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(pipe, &call, &unused, TRUE));
    CloseHandle(call.hEvent);
    return ok;
}

// The measured pipe, served and announced, with its client connected; or INVALID_HANDLE_VALUE.
HANDLE serveMeasured(const std::string &markers)
{
    const HANDLE pipe =
        CreateNamedPipeW(pipeName(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, SingleInstance,
                         MeasuredBufferSize, MeasuredBufferSize, DefaultTimeout, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        failCall("CreateNamedPipeW");
        return pipe;
    }
    signal(markers, Ready);
    if (!acceptOverlapped(pipe)) {
        failCall("ConnectNamedPipe");
        CloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

// The pipe, served and announced, with its client connected; or INVALID_HANDLE_VALUE.
HANDLE serveOneClient(const std::string &markers)
{
    const HANDLE pipe = createPipe();
    if (pipe == INVALID_HANDLE_VALUE) {
        failCall("CreateNamedPipeW");
        return pipe;
    }
    signal(markers, Ready);
    if (!acceptClient(pipe)) {
        failCall("ConnectNamedPipe");
        CloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

bool writeAll(HANDLE pipe, const char *data, DWORD size)
{
    DWORD written = 0;
    return WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

bool readAll(HANDLE pipe, char *data, DWORD size)
{
    DWORD got = 0;
    while (got < size) {
        DWORD count = 0;
        if (!ReadFile(pipe, data + got, size - got, &count, nullptr))
            return false;
        got += count;
    }
    return true;
}

// Whichever of two markers comes first; nullptr when neither comes.
const char *awaitEither(const std::string &markers, const char *one, const char *other)
{
    constexpr DWORD StepMs = 10;
    for (DWORD waited = 0; waited < AwaitTimeoutMs; waited += StepMs) {
        if (present(markers, one))
            return one;
        if (present(markers, other))
            return other;
        Sleep(StepMs);
    }
    return nullptr;
}

// Our own client takes the only instance, so that any other client finds the pipe busy. Told to,
// the server lets it go and takes the next client, as a server does when its client leaves.
int serveBusy(const std::string &markers)
{
    const HANDLE pipe = createPipe();
    if (pipe == INVALID_HANDLE_VALUE)
        return failCall("CreateNamedPipeW");
    const HANDLE own = CreateFileW(pipeName(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE || !acceptClient(pipe))
        return failCall("taking the only instance");
    signal(markers, Ready);
    const char *told = awaitEither(markers, Free, Done);
    CloseHandle(own);
    if (told == Free) {
        if (!DisconnectNamedPipe(pipe) || !acceptClient(pipe))
            return failCall("taking the next client");
        signal(markers, Connected);
        told = await(markers, Done) ? Done : nullptr;
    }
    CloseHandle(pipe);
    return told == Done ? 0 : failStep("the client never finished");
}

bool sendBacklog(HANDLE pipe)
{
    std::vector<char> backlog(BacklogSize);
    for (std::size_t i = 0; i < BacklogSize; ++i)
        backlog[i] = backlogByte(i);
    for (std::size_t offset = 0; offset < BacklogSize; offset += BacklogWriteSize) {
        const std::size_t size = std::min(BacklogWriteSize, BacklogSize - offset);
        if (!writeAll(pipe, backlog.data() + offset, static_cast<DWORD>(size)))
            return false;
    }
    return true;
}

int receiveUpload(HANDLE pipe, std::size_t size)
{
    std::vector<char> upload(size);
    if (!readAll(pipe, upload.data(), static_cast<DWORD>(size)))
        return failCall("reading the upload");
    for (std::size_t i = 0; i < size; ++i) {
        if (upload[i] != uploadByte(i)) {
            std::printf("server: upload byte %zu is wrong\n", i);
            return 1;
        }
    }
    std::printf("server: received %zu bytes intact\n", size);
    return 0;
}

// Nothing may follow the upload but the client's close.
int awaitClientGone(HANDLE pipe)
{
    char extra = 0;
    DWORD count = 0;
    if (ReadFile(pipe, &extra, 1, &count, nullptr))
        return failStep("the client sent more than the upload");
    std::printf("server: client gone, ReadFile error %lu\n", GetLastError());
    return 0;
}

// The backlog goes out in writes smaller than the client's buffer; then the upload comes in.
int serveStream(const std::string &markers)
{
    const HANDLE pipe = serveOneClient(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    if (!sendBacklog(pipe))
        return failCall("writing the backlog");
    signal(markers, Sent);
    const int result = receiveUpload(pipe, UploadSize) == 0 ? awaitClientGone(pipe) : 1;
    signal(markers, Done);
    CloseHandle(pipe);
    return result;
}

// Reads nothing until the client has filled the pipe and everything it holds, then takes all the
// client says it has taken.
int serveStall(const std::string &markers)
{
    const HANDLE pipe = serveOneClient(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    if (!await(markers, Sent))
        return failStep("the client never filled the pipe");
    const std::size_t taken = std::strtoull(recorded(markers, Count).c_str(), nullptr, 10);
    const int result = receiveUpload(pipe, taken);
    if (result == 0)
        signal(markers, Done);
    CloseHandle(pipe);
    return result;
}

struct PausedStream
{
    HANDLE pipe;
    volatile LONG written = 0;
    bool ok = true;

    static DWORD WINAPI write(void *self)
    {
        PausedStream &stream = *static_cast<PausedStream *>(self);
        std::vector<char> bytes(PausedWriteSize);
        for (std::size_t offset = 0; stream.ok && offset < PausedStreamSize;
             offset += PausedWriteSize) {
            for (std::size_t i = 0; i < PausedWriteSize; ++i)
                bytes[i] = backlogByte(offset + i);
            stream.ok = writeAll(stream.pipe, bytes.data(), PausedWriteSize);
            if (stream.ok)
                InterlockedExchangeAdd(&stream.written, LONG(PausedWriteSize));
        }
        return 0;
    }
};

// Writes as fast as it is let to a client that does not read, and tells how far it got; the
// client's reading once it starts again lets it finish.
int servePaused(const std::string &markers)
{
    const HANDLE pipe = serveOneClient(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    if (!await(markers, Connected))
        return failStep("the client never connected");
    PausedStream stream{pipe};
    const HANDLE writer = CreateThread(nullptr, 0, PausedStream::write, &stream, 0, nullptr);
    Sleep(PausedHoldMs);
    record(markers, Count, std::to_string(stream.written));
    signal(markers, Sent);
    const bool finished = WaitForSingleObject(writer, AwaitTimeoutMs) == WAIT_OBJECT_0;
    if (!finished)
        CancelIoEx(pipe, nullptr);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    const bool done = finished && stream.ok && await(markers, Done);
    CloseHandle(pipe);
    return done ? 0 : failStep("the stream never went through");
}

// The server says its last words and goes away once the client has read them, as a server that
// flushes before it closes does.
int serveClose(const std::string &markers)
{
    const HANDLE pipe = serveOneClient(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    if (!await(markers, Connected))
        return failStep("the client never connected");
    if (!writeAll(pipe, LastWords, DWORD(std::strlen(LastWords))) || !FlushFileBuffers(pipe))
        return failCall("saying the last words");
    CloseHandle(pipe);
    signal(markers, Closed);
    return 0;
}

// The server drops the client but keeps its pipe, as a server does before taking the next one.
int serveDisconnect(const std::string &markers)
{
    const HANDLE pipe = serveOneClient(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    if (!await(markers, Connected))
        return failStep("the client never connected");
    if (!DisconnectNamedPipe(pipe))
        return failCall("DisconnectNamedPipe");
    signal(markers, Closed);
    const bool done = await(markers, Done);
    CloseHandle(pipe);
    return done ? 0 : failStep("the client never finished");
}

// What this server may do with the identity of the client, as the client's open allows it.
bool readImpersonationLevel(HANDLE pipe, SECURITY_IMPERSONATION_LEVEL *level)
{
    if (!ImpersonateNamedPipeClient(pipe))
        return false;
    HANDLE token = nullptr;
    const bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != 0;
    RevertToSelf();
    if (!opened)
        return false;
    DWORD size = 0;
    const BOOL ok =
        GetTokenInformation(token, TokenImpersonationLevel, level, sizeof *level, &size);
    CloseHandle(token);
    return ok != 0;
}

// A server of the client's own user, that tells how far it may act as the client. Windows lets a
// server impersonate only after it has read from the client.
int servePeer(const std::string &markers)
{
    const HANDLE pipe = serveOneClient(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    char byte = 0;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    if (!readAll(pipe, &byte, 1))
        return failCall("reading the client's byte");
    if (!readImpersonationLevel(pipe, &level))
        return failCall("impersonating the client");
    record(markers, ImpersonationLevel, std::to_string(level));
    signal(markers, Sent);
    const bool done = await(markers, Done);
    CloseHandle(pipe);
    return done ? 0 : failStep("the client never finished");
}

bool startKeeper(HANDLE pipe, const std::string &markers)
{
    char program[MAX_PATH] = {};
    if (!GetModuleFileNameA(nullptr, program, MAX_PATH))
        return false;
    std::string command = std::string("\"") + program + "\" keeper \"" + markers + "\" " +
                          std::to_string(reinterpret_cast<std::uintptr_t>(pipe)) + " " +
                          std::to_string(GetCurrentProcessId());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION keeper = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &keeper))
        return false;
    CloseHandle(keeper.hThread);
    CloseHandle(keeper.hProcess);
    return true;
}

// The pipe outlives the process that made it: its creator hands it to a keeper and ends, so that
// the pipe names a server process that is gone and whose user nobody can tell.
int serveOrphan(const std::string &markers)
{
    const HANDLE pipe = createPipe();
    if (pipe == INVALID_HANDLE_VALUE)
        return failCall("CreateNamedPipeW");
    if (!SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return failCall("SetHandleInformation");
    if (!startKeeper(pipe, markers))
        return failCall("starting the keeper");
    CloseHandle(pipe);
    signal(markers, Handed);
    return 0;
}

// Our handle is closed before we go on, or it would keep the process, and its user, known.
bool awaitProcessGone(DWORD id)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return true;
    const bool gone = WaitForSingleObject(process, AwaitTimeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

void reportServerId(HANDLE pipe)
{
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(pipe, &id)) {
        failCall("GetNamedPipeServerProcessId");
        return;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    std::printf("server: the pipe names process %lu as its server; OpenProcess error %lu\n", id,
                process == nullptr ? GetLastError() : ERROR_SUCCESS);
    if (process != nullptr)
        CloseHandle(process);
}

// A client that closes at once may be gone before ConnectNamedPipe, which then finds no data.
bool clientCameAndWent(HANDLE pipe)
{
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return GetLastError() == ERROR_NO_DATA;
    char byte = 0;
    DWORD count = 0;
    return !ReadFile(pipe, &byte, 1, &count, nullptr);
}

// Serves the orphaned pipe once its creator is gone; Closed tells the client that its refused
// open left nothing behind.
int keepPipe(const std::string &markers, HANDLE pipe, DWORD creatorId)
{
    if (!awaitProcessGone(creatorId))
        return failStep("the pipe's creator never ended");
    reportServerId(pipe);
    signal(markers, Ready);
    if (!clientCameAndWent(pipe))
        return failCall("waiting for the client to close");
    std::printf("server: the client closed its end, error %lu\n", GetLastError());
    signal(markers, Closed);
    CloseHandle(pipe);
    return 0;
}

bool checkReceived(const std::string &got, const std::string &expected)
{
    const std::size_t same = BridgeStreams::firstDifference(got, expected);
    if (got == expected) {
        std::printf("PASS: the pipe got all %zu bytes from the serial line intact\n", got.size());
        return true;
    }
    std::printf("FAIL: the pipe got %zu of %zu bytes from the serial line, the first %zu right\n",
                got.size(), expected.size(), same);
    return false;
}

// The pipe of tarvik.exe: once both of its sides show connected, one stream goes out to the
// serial line and the other must come back from it. Then, with the far end of the line echoing,
// the figures; then the server goes away.
int serveTarvik(const std::string &markers)
{
    const HANDLE pipe = serveMeasured(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    signal(markers, Connected);
    if (!await(markers, BridgeStreams::Linked))
        return failStep("the window never showed both sides connected");
    const std::string out = BridgeStreams::toSerial();
    if (!EchoFigures::writeAll(pipe, out.data(), out.size()))
        return failCall("writing to tarvik");
    const std::string expected = BridgeStreams::toPipe();
    const bool intact =
        checkReceived(EchoFigures::readFor(pipe, expected.size(), AwaitTimeoutMs), expected);
    signal(markers, BridgeStreams::PipeChecked);
    if (!await(markers, BridgeStreams::SerialChecked))
        return failStep("the far end of the serial line never checked its stream");
    const bool measured = EchoFigures::measure(pipe);
    signal(markers, BridgeStreams::Measured);
    if (!await(markers, Done))
        return failStep("never told to go away");
    CloseHandle(pipe);
    signal(markers, Closed);
    return intact && measured ? 0 : 1;
}

// The same figures of the echo client below, with nothing between.
int serveDirect(const std::string &markers)
{
    const HANDLE pipe = serveMeasured(markers);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    const bool measured = EchoFigures::measure(pipe);
    CloseHandle(pipe);
    return measured ? 0 : 1;
}

// A client that sends back whatever comes, as soon as it comes, until the server goes.
int echo(const std::string &)
{
    const HANDLE pipe = CreateFileW(pipeName(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return failCall("opening the pipe to echo");
    std::vector<char> chunk(MeasuredBufferSize);
    DWORD count = 0;
    while (ReadFile(pipe, chunk.data(), DWORD(chunk.size()), &count, nullptr) &&
           writeAll(pipe, chunk.data(), count)) {
    }
    CloseHandle(pipe);
    return 0;
}

struct Scenario
{
    const char *name;
    int (*serve)(const std::string &markers);
};

constexpr Scenario Scenarios[] = {
    {"busy", serveBusy},     {"stream", serveStream}, {"stall", serveStall},
    {"paused", servePaused}, {"close", serveClose},   {"disconnect", serveDisconnect},
    {"peer", servePeer},     {"orphan", serveOrphan}, {"tarvik", serveTarvik},
    {"direct", serveDirect}, {"echo", echo},
};

constexpr int KeeperArgumentCount = 5;
constexpr int NumberBase = 10;

HANDLE handleArgument(const char *text)
{
    return reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(std::strtoull(text, nullptr, NumberBase)));
}

DWORD idArgument(const char *text)
{
    return static_cast<DWORD>(std::strtoul(text, nullptr, NumberBase));
}

} // namespace

int main(int argc, char *argv[])
{
    // Unbuffered, so that a run stopped by its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == KeeperArgumentCount && std::strcmp(argv[1], "keeper") == 0)
        return keepPipe(argv[2], handleArgument(argv[3]), idArgument(argv[4]));
    if (argc == 4) {
        const std::string name = argv[3];
        servedPipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    }
    if (argc == 3 || argc == 4) {
        for (const Scenario &scenario : Scenarios) {
            if (std::strcmp(argv[1], scenario.name) == 0)
                return scenario.serve(argv[2]);
        }
    }
    std::printf("usage: pipeserver.exe busy|stream|stall|paused|close|disconnect|peer|orphan|"
                "tarvik|direct|echo MARKER_DIRECTORY [PIPE_NAME]\n");
    return 2;
}
