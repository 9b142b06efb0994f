#include "namedpipestream.h"
#include "pipechannel.h"
#include "pipewords.h"
#include "serveraccount.h"
#include "windowsaccount.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

using WindowsAccount::accountName;
using WindowsAccount::readTokenUser;
using WindowsAccount::TokenUserBuffer;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

// The server learns who we are but cannot act as us: a hostile server must not borrow our rights.
constexpr DWORD ClientSecurityFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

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

QString describe(DWORD error, const QString &pipeName, const QString &serverUser = QString())
{
    return PipeWords::describe(error, pipeName, PipeWords::FarEnd::Server, serverUser);
}

// Why the freshly opened handle is not ours to use, or nothing. Whatever makes the server's user
// unknown refuses it too.
QString refusal(HANDLE pipe, const QString &pipeName)
{
    if (GetFileType(pipe) != FILE_TYPE_PIPE)
        return describe(PipeWords::NotAPipe, pipeName);
    TokenUserBuffer own;
    TokenUserBuffer server;
    if (!readTokenUser(GetCurrentProcess(), own) || !readServerUser(pipe, server))
        return describe(PipeWords::UntrustedServer, pipeName);
    if (!trustedServerUser(own.sid(), server.sid()))
        return describe(PipeWords::UntrustedServer, pipeName, accountName(server.sid()));
    // A server may offer messages; the link moves a stream of bytes.
    DWORD mode = PIPE_READMODE_BYTE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr))
        return describe(GetLastError(), pipeName);
    return QString();
}

} // namespace

struct PipeChannel::Private
{
    NamedPipeStream *stream = nullptr;
};

PipeChannel::PipeChannel(QObject *parent)
    : ByteChannel(parent)
    , d(new Private)
{
    d->stream = new NamedPipeStream(this);
    connect(d->stream, &NamedPipeStream::readable, this, &PipeChannel::readable);
    connect(d->stream, &NamedPipeStream::writable, this, &PipeChannel::writable);
}

PipeChannel::~PipeChannel()
{
    close();
}

// The pipe's owner is not asked for on Windows (see connectTo()).
QString PipeChannel::ownerProblem(const QString &)
{
    return QString();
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
    d->stream->take(pipe);
    return Attempt::Connected;
}

qint64 PipeChannel::read(char *data, qint64 maxSize)
{
    const qint64 count = d->stream->read(data, maxSize);
    if (count < 0 && d->stream->error() != ERROR_SUCCESS)
        setError(describe(d->stream->error(), QString()));
    return count;
}

qint64 PipeChannel::write(const char *data, qint64 size)
{
    const qint64 count = d->stream->write(data, size);
    if (count < 0 && d->stream->error() != ERROR_SUCCESS)
        setError(describe(d->stream->error(), QString()));
    return count;
}

qint64 PipeChannel::bytesInFlight() const
{
    return d->stream->bytesInFlight();
}

// A named pipe does not tell its client what the server has read: a write completes once the
// pipe's buffer holds it.
qint64 PipeChannel::unreadByServer() const
{
    return -1;
}

void PipeChannel::setReadWatched(bool watched)
{
    d->stream->setReadWatched(watched);
}

void PipeChannel::setWriteWatched(bool watched)
{
    d->stream->setWriteWatched(watched);
}

void PipeChannel::close()
{
    const HANDLE pipe = d->stream->release();
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
}
