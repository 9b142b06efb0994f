// A Win32 client of a pipe that tarvik.exe serves (--listen), connecting the way VM software
// does: CreateFile on the pipe's name. One role a run:
//   pipevisitor.exe stream MARKER_DIRECTORY NAME   sends the backlog, then must get the upload
//                                                  whole; stays until told Done
//   pipevisitor.exe second MARKER_DIRECTORY NAME   one try while another client is served
// NAME is the pipe's name without \\.\pipe\.
#include "winetest.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace WineTest;

constexpr DWORD RetryStepMs = 100;

std::string fullName(const std::string &name)
{
    return "\\\\.\\pipe\\" + name;
}

HANDLE open(const std::string &name)
{
    return CreateFileA(fullName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

int failCall(const char *what)
{
    std::printf("client: %s failed, error %lu\n", what, GetLastError());
    return 1;
}

// tarvik.exe may not serve the pipe yet: tried again until it does.
HANDLE connectWhenServed(const std::string &name)
{
    for (DWORD waited = 0; waited < AwaitTimeoutMs; waited += RetryStepMs) {
        const HANDLE pipe = open(name);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND)
            return pipe;
        Sleep(RetryStepMs);
    }
    return INVALID_HANDLE_VALUE;
}

bool writeAll(HANDLE pipe, const std::vector<char> &bytes)
{
    DWORD written = 0;
    return WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

int receiveUpload(HANDLE pipe)
{
    std::vector<char> upload(UploadSize);
    DWORD got = 0;
    while (got < UploadSize) {
        DWORD count = 0;
        if (!ReadFile(pipe, upload.data() + got, DWORD(UploadSize) - got, &count, nullptr))
            return failCall("reading the upload");
        got += count;
    }
    for (std::size_t i = 0; i < UploadSize; ++i) {
        if (upload[i] != uploadByte(i)) {
            std::printf("client: upload byte %zu is wrong\n", i);
            return 1;
        }
    }
    std::printf("client: received %zu bytes intact\n", UploadSize);
    return 0;
}

int stream(const std::string &markers, const std::string &name)
{
    const HANDLE pipe = connectWhenServed(name);
    if (pipe == INVALID_HANDLE_VALUE)
        return failCall("connecting");
    signal(markers, Connected);
    std::vector<char> backlog(BacklogSize);
    for (std::size_t i = 0; i < BacklogSize; ++i)
        backlog[i] = backlogByte(i);
    if (!writeAll(pipe, backlog))
        return failCall("writing the backlog");
    signal(markers, Sent);
    const int result = receiveUpload(pipe);
    if (!await(markers, Done))
        std::printf("client: never told to go\n");
    CloseHandle(pipe);
    return result;
}

int second(const std::string &, const std::string &name)
{
    const HANDLE pipe = open(name);
    const DWORD error = GetLastError();
    if (pipe != INVALID_HANDLE_VALUE) {
        std::printf("client: connected while another client is served\n");
        CloseHandle(pipe);
        return 1;
    }
    std::printf("client: refused, error %lu\n", error);
    return error == ERROR_PIPE_BUSY ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Unbuffered, so that a run stopped by its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && std::strcmp(argv[1], "stream") == 0)
        return stream(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "second") == 0)
        return second(argv[2], argv[3]);
    std::printf("usage: pipevisitor.exe stream|second MARKER_DIRECTORY NAME\n");
    return 2;
}
