#include "namedpipestream.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr DWORD ReadBufferSize = 16 * 1024;
constexpr DWORD WriteBufferSize = 16 * 1024;

} // namespace

// One read and one write at a time are in the system's hands; each tells its end through its
// event, which stays set until the end has been collected.
struct NamedPipeStream::Private
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED reading = {};
    OVERLAPPED writing = {};
    QWinEventNotifier *reader = nullptr;
    QWinEventNotifier *writer = nullptr;
    bool readWatched = false;
    bool writeWatched = false;
    bool readPending = false;
    // What the last read brought: readBuffer[readStart, readEnd) is not handed out yet.
    DWORD readStart = 0;
    DWORD readEnd = 0;
    DWORD readError = ERROR_SUCCESS;
    bool writePending = false;
    // writeBuffer[0, writeSize) is what the pending write hands to the pipe.
    DWORD writeSize = 0;
    DWORD writeError = ERROR_SUCCESS;
    char readBuffer[ReadBufferSize];
    char writeBuffer[WriteBufferSize];

    bool readReady() const { return readEnd > readStart || readError != ERROR_SUCCESS; }
    void startRead();
    bool finishRead();
    void startWrite();
    bool finishWrite();
    HANDLE release();
};

// While watched, one read is always pending, so that the pipe's bytes are seen as they come;
// while not, the bytes stay in the pipe and the other side is slowed once it is full.
void NamedPipeStream::Private::startRead()
{
    if (pipe == INVALID_HANDLE_VALUE || !readWatched || readPending || readReady())
        return;
    reading.Offset = reading.OffsetHigh = 0;
    readStart = readEnd = 0;
    readPending = true;
    if (!ReadFile(pipe, readBuffer, ReadBufferSize, nullptr, &reading) &&
        GetLastError() != ERROR_IO_PENDING) {
        readPending = false;
        readError = GetLastError();
        SetEvent(reading.hEvent);
    }
}

// Collects the pending read if it has ended; false while it goes on.
bool NamedPipeStream::Private::finishRead()
{
    if (!readPending)
        return true;
    DWORD count = 0;
    if (!GetOverlappedResult(pipe, &reading, &count, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE)
            return false;
        readError = GetLastError();
    }
    readPending = false;
    readEnd = count;
    return true;
}

void NamedPipeStream::Private::startWrite()
{
    writing.Offset = writing.OffsetHigh = 0;
    writePending = true;
    if (!WriteFile(pipe, writeBuffer, writeSize, nullptr, &writing) &&
        GetLastError() != ERROR_IO_PENDING) {
        writePending = false;
        writeError = GetLastError();
    }
}

// Collects the pending write if it has ended; false while it goes on. What a write left untaken
// goes out again before anything new.
bool NamedPipeStream::Private::finishWrite()
{
    if (!writePending)
        return true;
    DWORD count = 0;
    if (!GetOverlappedResult(pipe, &writing, &count, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE)
            return false;
        writePending = false;
        writeError = GetLastError();
        return true;
    }
    writePending = false;
    if (count >= writeSize) {
        writeSize = 0;
        return true;
    }
    writeSize -= count;
    std::memmove(writeBuffer, writeBuffer + count, writeSize);
    startWrite();
    return !writePending;
}

// What the system still does with our buffers is called off and waited for, as it is quick:
// the buffers must outlive it.
HANDLE NamedPipeStream::Private::release()
{
    reader->setEnabled(false);
    writer->setEnabled(false);
    if (pipe == INVALID_HANDLE_VALUE)
        return pipe;
    CancelIoEx(pipe, nullptr);
    DWORD count = 0;
    if (readPending)
        GetOverlappedResult(pipe, &reading, &count, TRUE);
    if (writePending)
        GetOverlappedResult(pipe, &writing, &count, TRUE);
    readPending = writePending = false;
    readWatched = writeWatched = false;
    readStart = readEnd = writeSize = 0;
    readError = writeError = ERROR_SUCCESS;
    ResetEvent(reading.hEvent);
    ResetEvent(writing.hEvent);
    return std::exchange(pipe, INVALID_HANDLE_VALUE);
}

NamedPipeStream::NamedPipeStream(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    // Manual reset: an event stays set until its end has been collected, whenever that is.
    d->reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->reader = new QWinEventNotifier(d->reading.hEvent, this);
    d->writer = new QWinEventNotifier(d->writing.hEvent, this);
    d->reader->setEnabled(false);
    d->writer->setEnabled(false);
    connect(d->reader, &QWinEventNotifier::activated, this, [this] {
        if (!d->finishRead())
            return;
        ResetEvent(d->reading.hEvent);
        emit readable();
    });
    connect(d->writer, &QWinEventNotifier::activated, this, [this] {
        if (!d->finishWrite())
            return;
        ResetEvent(d->writing.hEvent);
        emit writable();
    });
}

// The notifiers, children of this, no longer wait on the events once released. A pipe still
// held is the owner's to close, which it does before this goes.
NamedPipeStream::~NamedPipeStream()
{
    d->release();
    CloseHandle(d->reading.hEvent);
    CloseHandle(d->writing.hEvent);
}

void NamedPipeStream::take(Qt::HANDLE pipe)
{
    d->release();
    lastError = ERROR_SUCCESS;
    d->pipe = pipe;
}

Qt::HANDLE NamedPipeStream::release()
{
    lastError = ERROR_SUCCESS;
    return d->release();
}

qint64 NamedPipeStream::read(char *data, qint64 maxSize)
{
    if (d->pipe == INVALID_HANDLE_VALUE)
        return -1;
    d->finishRead();
    const qint64 count = std::min<qint64>(maxSize, d->readEnd - d->readStart);
    if (count <= 0 && d->readError != ERROR_SUCCESS) {
        lastError = d->readError;
        return -1;
    }
    if (count > 0) {
        std::memcpy(data, d->readBuffer + d->readStart, size_t(count));
        d->readStart += DWORD(count);
    }
    // Bytes left over are told again, as the bytes of a new read will be.
    if (d->readReady() && d->readWatched)
        SetEvent(d->reading.hEvent);
    d->startRead();
    return count;
}

qint64 NamedPipeStream::write(const char *data, qint64 size)
{
    if (d->pipe == INVALID_HANDLE_VALUE)
        return -1;
    if (!d->finishWrite())
        return 0;
    if (d->writeError != ERROR_SUCCESS) {
        lastError = d->writeError;
        return -1;
    }
    const DWORD count = DWORD(std::min<qint64>(size, WriteBufferSize));
    if (count == 0)
        return 0;
    std::memcpy(d->writeBuffer, data, count);
    d->writeSize = count;
    d->startWrite();
    if (d->writeError != ERROR_SUCCESS) {
        lastError = d->writeError;
        return -1;
    }
    return count;
}

// A write that has ended is collected here too, so that the count never includes what the pipe
// has already taken.
qint64 NamedPipeStream::bytesInFlight() const
{
    d->finishWrite();
    return d->writeSize;
}

void NamedPipeStream::setReadWatched(bool watched)
{
    d->readWatched = watched;
    if (d->pipe == INVALID_HANDLE_VALUE)
        return;
    d->reader->setEnabled(watched);
    if (watched && d->readReady())
        SetEvent(d->reading.hEvent);
    d->startRead();
}

void NamedPipeStream::setWriteWatched(bool watched)
{
    d->writeWatched = watched;
    if (d->pipe == INVALID_HANDLE_VALUE)
        return;
    d->writer->setEnabled(watched);
    // With nothing in flight there is room now.
    if (watched && !d->writePending)
        SetEvent(d->writing.hEvent);
}
