#include "pipechannel.h"
#include "serveraccount.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

constexpr DWORD ReadBufferSize = 16 * 1024;
constexpr DWORD WriteBufferSize = 16 * 1024;

// The server learns who we are but cannot act as us: a hostile server must not borrow our rights.
constexpr DWORD ClientSecurityFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// Codes with bit 29 set are the application's own; the system never reports them.
constexpr DWORD UntrustedServer = 0x20000000;
constexpr DWORD NotAPipe = 0x20000001;

// Room for the largest SID there can be, so that no token's user needs a buffer of its own.
struct TokenUserBuffer
{
    alignas(TOKEN_USER) BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];

    PSID sid() { return reinterpret_cast<TOKEN_USER *>(bytes)->User.Sid; }
};

bool readTokenUser(HANDLE process, TokenUserBuffer &user)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, user.bytes, sizeof user.bytes, &size);
    CloseHandle(token);
    return ok != 0;
}

bool readServerUser(HANDLE pipe, TokenUserBuffer &user)
{
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId))
        return false;
    const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
    if (server == nullptr)
        return false;
    const bool ok = readTokenUser(server, user);
    CloseHandle(server);
    return ok;
}

ServerAccount accountOf(PSID sid)
{
    const SID_IDENTIFIER_AUTHORITY *identifier = GetSidIdentifierAuthority(sid);
    ServerAccount::Authority authority;
    std::copy(std::begin(identifier->Value), std::end(identifier->Value), authority.begin());
    std::vector<std::uint32_t> subAuthorities(*GetSidSubAuthorityCount(sid));
    for (DWORD i = 0; i < subAuthorities.size(); ++i)
        subAuthorities[i] = *GetSidSubAuthority(sid, i);
    return ServerAccount(authority, subAuthorities);
}

// Anyone may create a pipe of this name first, and its server would get the serial line's data
// and could write to the device: only our own user, LocalSystem and a Hyper-V machine's own
// account may serve it.
bool trustedServerUser(PSID own, PSID server)
{
    return accountOf(server).mayServe(accountOf(own));
}

QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = DWORD(std::size(name));
    DWORD domainSize = DWORD(std::size(domain));
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const QString user = QString::fromWCharArray(name, int(nameSize));
        return domainSize > 0 ? QString::fromWCharArray(domain, int(domainSize)) + u'\\' + user
                              : user;
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// The one place where a system error becomes words for the user. serverUser is who serves the
// pipe, where that could be told.
QString describe(DWORD error, const QString &pipeName, const QString &serverUser = QString())
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("no server: %1 does not exist").arg(pipeName);
    case ERROR_PIPE_BUSY:
        return QStringLiteral("pipe busy: every instance of %1 has a client").arg(pipeName);
    case UntrustedServer:
        return serverUser.isEmpty()
                   ? QStringLiteral("refused as untrusted: who serves %1 cannot be told")
                         .arg(pipeName)
                   : QStringLiteral("refused as untrusted: %1 is served by %2, neither us nor "
                                    "LocalSystem")
                         .arg(pipeName, serverUser);
    case NotAPipe:
        return QStringLiteral("%1 is not a pipe").arg(pipeName);
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_HANDLE_EOF:
        return QStringLiteral("the server closed the pipe");
    default:
        const QString reason = qt_error_string(int(error));
        return pipeName.isEmpty() ? reason : QStringLiteral("%1: %2").arg(pipeName, reason);
    }
}

// Why the freshly opened handle is not ours to use, or nothing. Whatever makes the server's user
// unknown refuses it too.
QString refusal(HANDLE pipe, const QString &pipeName)
{
    if (GetFileType(pipe) != FILE_TYPE_PIPE)
        return describe(NotAPipe, pipeName);
    TokenUserBuffer own;
    TokenUserBuffer server;
    if (!readTokenUser(GetCurrentProcess(), own) || !readServerUser(pipe, server))
        return describe(UntrustedServer, pipeName);
    if (!trustedServerUser(own.sid(), server.sid()))
        return describe(UntrustedServer, pipeName, accountName(server.sid()));
    // A server may offer messages; the link moves a stream of bytes.
    DWORD mode = PIPE_READMODE_BYTE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr))
        return describe(GetLastError(), pipeName);
    return QString();
}

} // namespace

// One read and one write at a time are in the system's hands; each tells its end through its
// event, which stays set until the end has been collected.
struct PipeChannel::Private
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
    void close();
};

// While watched, one read is always pending, so that the pipe's bytes are seen as they come;
// while not, the bytes stay in the pipe and the server is slowed once it is full.
void PipeChannel::Private::startRead()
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
bool PipeChannel::Private::finishRead()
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

void PipeChannel::Private::startWrite()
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
bool PipeChannel::Private::finishWrite()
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
void PipeChannel::Private::close()
{
    reader->setEnabled(false);
    writer->setEnabled(false);
    if (pipe == INVALID_HANDLE_VALUE)
        return;
    CancelIoEx(pipe, nullptr);
    DWORD count = 0;
    if (readPending)
        GetOverlappedResult(pipe, &reading, &count, TRUE);
    if (writePending)
        GetOverlappedResult(pipe, &writing, &count, TRUE);
    CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
    readPending = writePending = false;
    readWatched = writeWatched = false;
    readStart = readEnd = writeSize = 0;
    readError = writeError = ERROR_SUCCESS;
    ResetEvent(reading.hEvent);
    ResetEvent(writing.hEvent);
}

PipeChannel::PipeChannel(QObject *parent)
    : ByteChannel(parent)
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

// The notifiers, children of this, no longer wait on the events once closed.
PipeChannel::~PipeChannel()
{
    close();
    CloseHandle(d->reading.hEvent);
    CloseHandle(d->writing.hEvent);
}

// Windows opens the name itself.
QString PipeChannel::locate(const QString &pipeName)
{
    return pipeName;
}

// allowedOwner is ignored here: a named pipe has no owner that another user's VM manager would
// leave it to, and Hyper-V serves a guest's port under the VM's own account, which ServerAccount
// already accepts. Any other server still has to be our own user or LocalSystem.
PipeChannel::Attempt PipeChannel::connectTo(const QString &pipeName)
{
    close();
    const HANDLE pipe = CreateFileW(
        reinterpret_cast<LPCWSTR>(pipeName.utf16()), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | ClientSecurityFlags, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Waiting for a free instance would block; the caller asks again instead.
        if (error == ERROR_PIPE_BUSY)
            return Attempt::Busy;
        setError(describe(error, pipeName));
        return Attempt::Failed;
    }
    const QString refused = refusal(pipe, pipeName);
    if (!refused.isEmpty()) {
        CloseHandle(pipe);
        setError(refused);
        return Attempt::Failed;
    }
    d->pipe = pipe;
    return Attempt::Connected;
}

qint64 PipeChannel::read(char *data, qint64 maxSize)
{
    if (d->pipe == INVALID_HANDLE_VALUE)
        return -1;
    d->finishRead();
    const qint64 count = std::min<qint64>(maxSize, d->readEnd - d->readStart);
    if (count <= 0 && d->readError != ERROR_SUCCESS) {
        setError(describe(d->readError, QString()));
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

qint64 PipeChannel::write(const char *data, qint64 size)
{
    if (d->pipe == INVALID_HANDLE_VALUE)
        return -1;
    if (!d->finishWrite())
        return 0;
    if (d->writeError != ERROR_SUCCESS) {
        setError(describe(d->writeError, QString()));
        return -1;
    }
    const DWORD count = DWORD(std::min<qint64>(size, WriteBufferSize));
    if (count == 0)
        return 0;
    std::memcpy(d->writeBuffer, data, count);
    d->writeSize = count;
    d->startWrite();
    if (d->writeError != ERROR_SUCCESS) {
        setError(describe(d->writeError, QString()));
        return -1;
    }
    return count;
}

// A write that has ended is collected here too, so that the count never includes what the pipe
// has already taken.
qint64 PipeChannel::bytesInFlight() const
{
    d->finishWrite();
    return d->writeSize;
}

void PipeChannel::setReadWatched(bool watched)
{
    d->readWatched = watched;
    if (d->pipe == INVALID_HANDLE_VALUE)
        return;
    d->reader->setEnabled(watched);
    if (watched && d->readReady())
        SetEvent(d->reading.hEvent);
    d->startRead();
}

void PipeChannel::setWriteWatched(bool watched)
{
    d->writeWatched = watched;
    if (d->pipe == INVALID_HANDLE_VALUE)
        return;
    d->writer->setEnabled(watched);
    // With nothing in flight there is room now.
    if (watched && !d->writePending)
        SetEvent(d->writing.hEvent);
}

void PipeChannel::close()
{
    d->close();
}

bool PipeChannel::isOpen() const
{
    return d->pipe != INVALID_HANDLE_VALUE;
}
