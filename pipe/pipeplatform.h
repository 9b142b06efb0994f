#ifndef PIPEPLATFORM_H
#define PIPEPLATFORM_H

#include <cstdint>
#include <string>

// The system calls behind the pipe link, in the shape of the Windows named-pipe client calls and
// with their error codes. Free of Qt so that each platform's side can be built and tested alone.
// On POSIX the pipe is a Unix domain stream socket, the way VM software serves a guest's port.
namespace PipePlatform {

// Wide enough for a file descriptor and for a Windows HANDLE alike.
using Handle = std::intptr_t;
constexpr Handle InvalidHandle = -1;

// Windows error codes, as getLastError() reports them on every platform.
constexpr std::uint32_t ErrorSuccess = 0;
constexpr std::uint32_t ErrorFileNotFound = 2;
constexpr std::uint32_t ErrorAccessDenied = 5;
constexpr std::uint32_t ErrorInvalidHandle = 6;
constexpr std::uint32_t ErrorNotEnoughMemory = 8;
constexpr std::uint32_t ErrorGenFailure = 31;
constexpr std::uint32_t ErrorInvalidParameter = 87;
constexpr std::uint32_t ErrorBrokenPipe = 109;
constexpr std::uint32_t ErrorSemTimeout = 121;
constexpr std::uint32_t ErrorInvalidName = 123;
constexpr std::uint32_t ErrorFilenameTooLong = 206;
// What a Windows server's DisconnectNamedPipe() leaves the client with: as final as 109.
constexpr std::uint32_t ErrorPipeNotConnected = 233;
constexpr std::uint32_t ErrorMoreData = 234;

// Where a client finds the pipe. Windows opens it by name; POSIX has no pipe namespace and maps
// "\\.\pipe\NAME" to the socket NAME in the temporary directory.
struct PipeTarget
{
    std::u16string pipeName;
    // In the local file-name encoding; Windows ignores it.
    std::string tempDirectory;
    // A socket cannot wait for a free place in the server's queue without taking it, so on POSIX
    // the wait already connects and leaves the connection here for createFile() to take over,
    // with the owner of the socket file it connected to, which its server must match.
    Handle waited = InvalidHandle;
    std::int64_t socketOwner = -1;
};

// WaitNamedPipeW: until the server has room for one more client, at most timeoutMs.
bool waitNamedPipe(PipeTarget &target, std::uint32_t timeoutMs);
// CreateFileW: the client end, for reading and writing, or InvalidHandle.
Handle createFile(PipeTarget &target);
// SetNamedPipeHandleState: a byte stream, and calls that never wait (PIPE_NOWAIT), so that a
// server that stops reading cannot hold the caller.
bool setByteReadMode(Handle handle);
// PeekNamedPipe: copies what is waiting, up to size bytes, without removing it; never waits.
// A failed peek leaves bytesPeeked as it was, as Windows promises nothing about it.
bool peekNamedPipe(Handle handle, char *buffer, std::uint32_t size, std::uint32_t *bytesPeeked);
// ReadFile: removes up to size bytes of what is waiting.
bool readFile(Handle handle, char *buffer, std::uint32_t size, std::uint32_t *bytesRead);
// WriteFile: takes what the pipe has room for now, which may be nothing, and never waits;
// bytesWritten tells how much. Fails only when the pipe cannot take bytes at all.
bool writeFile(Handle handle, const char *data, std::uint32_t size, std::uint32_t *bytesWritten);
// CloseHandle.
bool closeHandle(Handle handle);
// GetLastError: the reason for this thread's last failed call.
std::uint32_t getLastError();

} // namespace PipePlatform

#endif // PIPEPLATFORM_H
