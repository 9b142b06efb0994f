#ifndef WINETEST_H
#define WINETEST_H

#include <cstddef>
#include <cstdint>
#include <string>

// What the pipe server and the client under test agree on. They are Wine processes, started by
// run.sh (and a server's keeper, by the server), that meet through the pipe and through marker
// files in one directory.
namespace WineTest {

constexpr const char16_t *PipeName = u"\\\\.\\pipe\\com_1";
constexpr std::uint32_t LinkWaitMs = 5000;
constexpr std::uint32_t LinkBufferSize = 1024;
constexpr std::size_t BacklogSize = 3000;
// Less than the client's buffer, so that its chunks cannot follow the server's writes.
constexpr std::size_t BacklogWriteSize = 1000;
constexpr std::size_t UploadSize = 5000;
// What the link keeps for a server that stops reading: far more than the pipe's own buffer.
constexpr std::size_t StallUploadSize = 64 * 1024;
constexpr unsigned long PollIntervalMs = 10;
// How long one side waits for the other before it counts the other as stuck or dead.
constexpr std::uint32_t AwaitTimeoutMs = 60000;

// Marker names, one per step that the other side must wait for.
constexpr const char *Ready = "ready";
constexpr const char *Sent = "sent";
constexpr const char *Connected = "connected";
constexpr const char *Closed = "closed";
constexpr const char *Done = "done";
// The pipe's creator has handed it on and ends; run.sh waits on for the keeper's Ready.
constexpr const char *Handed = "handed";
// Markers that carry a number for the other side to check.
constexpr const char *ServerId = "server-id";
constexpr const char *ImpersonationLevel = "impersonation-level";

// Distinct sequences for the two directions, so that a byte in the wrong place shows.
char backlogByte(std::size_t index);
char uploadByte(std::size_t index);

void signal(const std::string &directory, const char *marker);
// A marker with a text, written whole before the writer signals the step that the reader awaits.
void record(const std::string &directory, const char *marker, const std::string &text);
// The marker's text, empty when there is none.
std::string recorded(const std::string &directory, const char *marker);
// False when the marker has not come after a generous time: the other side is stuck or dead.
bool await(const std::string &directory, const char *marker);

} // namespace WineTest

#endif // WINETEST_H
