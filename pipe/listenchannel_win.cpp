#include "listenchannel.h"
#include "namedpipestream.h"
#include "pipewords.h"
#include "windowsaccount.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

#include <array>
#include <iterator>
#include <utility>

namespace {

using PipeWords::AlreadyServed;
using PipeWords::isGone;
using PipeWords::NotAPipeName;
using WindowsAccount::TokenUserBuffer;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

const QString PipePrefix = QStringLiteral("\\\\.\\pipe\\");
// What the pipe holds each way before a writer has to wait for the reader.
constexpr DWORD BufferSize = 64 * 1024;
constexpr DWORD DefaultTimeout = 0;
constexpr DWORD OpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD PipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

// Our own user, LocalSystem and Administrators have full control, as on the pipes Windows makes;
// Hyper-V's virtual machines may connect. Nobody else may reach either end, and nothing is
// inherited. The right to write includes the right to add instances of the pipe: that every
// instance it may have is ours from the start is what keeps a client from serving it too.
// The rights are a file's own, not generic ones, so that they read back the same everywhere.
const QString AccessRules =
    QStringLiteral("D:P(A;;FA;;;%1)(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)(A;;FRFW;;;S-1-5-83-0)");

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

QString describe(DWORD error, const QString &pipeName)
{
    return PipeWords::describe(error, pipeName, PipeWords::FarEnd::Client);
}

// A pipe of the name that exists already: ACCESS_DENIED when the first instance is asked for,
// or PIPE_BUSY where its instances are all taken, which Wine answers instead.
DWORD creationError(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY ? AlreadyServed : error;
}

bool isPipeName(const QString &name)
{
    return name.startsWith(PipePrefix, Qt::CaseInsensitive) && name.size() > PipePrefix.size();
}

// The rules with our own user's SID, which the system writes out itself. The caller frees the
// descriptor with LocalFree.
DWORD makeDescriptor(PSECURITY_DESCRIPTOR *descriptor)
{
    TokenUserBuffer own;
    if (!WindowsAccount::readTokenUser(GetCurrentProcess(), own))
        return GetLastError();
    const QString sid = WindowsAccount::sidText(own.sid());
    if (sid.isEmpty())
        return ERROR_INVALID_SID;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(AccessRules.arg(sid)),
                                                              SDDL_REVISION_1, descriptor, nullptr))
        return GetLastError();
    return ERROR_SUCCESS;
}

QString imageName(HANDLE process)
{
    wchar_t path[4 * MAX_PATH];
    DWORD size = DWORD(std::size(path));
    if (!QueryFullProcessImageNameW(process, 0, path, &size))
        return QStringLiteral("?");
    const QString full = QString::fromWCharArray(path, int(size));
    return full.mid(full.lastIndexOf(u'\\') + 1);
}

// Who the client is, for the log: as much of it as the system tells.
QString clientName(HANDLE pipe)
{
    ULONG id = 0;
    if (!GetNamedPipeClientProcessId(pipe, &id))
        return QStringLiteral("a client whose process cannot be told");
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
        return QStringLiteral("process %1").arg(id);
    const QString image = imageName(process);
    TokenUserBuffer user;
    const QString account = WindowsAccount::readTokenUser(process, user)
                                ? WindowsAccount::accountName(user.sid())
                                : QString();
    CloseHandle(process);
    const QString who = QStringLiteral("process %1 (%2)").arg(QString::number(id), image);
    return account.isEmpty() ? who : QStringLiteral("%1 of user %2").arg(who, account);
}

// One instance of the pipe. Its event tells, through the notifier, that the wait for a client
// has ended; the outcome stays until acceptNext() takes it.
struct Instance
{
    enum class Outcome { None, Connected, Failed };

    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED connecting = {};
    QWinEventNotifier *notifier = nullptr;
    bool waiting = false;
    Outcome outcome = Outcome::None;
    // Its wait failed, which acceptNext() has told: it waits again only when asked to.
    bool stalled = false;
    DWORD error = ERROR_SUCCESS;

    bool isOpen() const { return pipe != INVALID_HANDLE_VALUE; }
    DWORD create(const QString &name, bool first, DWORD count, SECURITY_ATTRIBUTES *security);
    void awaitClient();
    void collect();
    void close();
};

// Wine makes the instance in a pipe that exists already, FILE_FLAG_FIRST_PIPE_INSTANCE or not:
// the first instance is ours only where the pipe has no other.
DWORD Instance::create(const QString &name, bool first, DWORD count, SECURITY_ATTRIBUTES *security)
{
    pipe = CreateNamedPipeW(wide(name), OpenMode | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PipeMode, count, BufferSize, BufferSize, DefaultTimeout, security);
    if (!isOpen())
        return creationError(GetLastError());
    DWORD instances = 0;
    if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0))
        return GetLastError();
    return first && instances != 1 ? AlreadyServed : ERROR_SUCCESS;
}

// A client that came and went before the wait began has left the instance to be cleared first.
void Instance::awaitClient()
{
    ResetEvent(connecting.hEvent);
    outcome = Outcome::None;
    DWORD result = ConnectNamedPipe(pipe, &connecting) ? ERROR_PIPE_CONNECTED : GetLastError();
    while (result == ERROR_NO_DATA && DisconnectNamedPipe(pipe))
        result = ConnectNamedPipe(pipe, &connecting) ? ERROR_PIPE_CONNECTED : GetLastError();
    waiting = result == ERROR_IO_PENDING;
    if (!waiting) {
        // Connected before the wait, or failed: told through the same event all the same.
        outcome = result == ERROR_PIPE_CONNECTED ? Outcome::Connected : Outcome::Failed;
        error = result;
        SetEvent(connecting.hEvent);
    }
}

// A client that went again before it was taken leaves nothing to take.
void Instance::collect()
{
    if (!waiting)
        return;
    DWORD unused = 0;
    if (GetOverlappedResult(pipe, &connecting, &unused, FALSE)) {
        waiting = false;
        outcome = Outcome::Connected;
        return;
    }
    const DWORD result = GetLastError();
    if (result == ERROR_IO_INCOMPLETE)
        return;
    waiting = false;
    if (isGone(result)) {
        DisconnectNamedPipe(pipe);
        awaitClient();
        return;
    }
    outcome = Outcome::Failed;
    error = result;
}

// The wait is called off and its end awaited, since the system writes to connecting until then.
void Instance::close()
{
    notifier->setEnabled(false);
    if (!isOpen())
        return;
    if (waiting) {
        DWORD unused = 0;
        CancelIoEx(pipe, &connecting);
        GetOverlappedResult(pipe, &connecting, &unused, TRUE);
    }
    CloseHandle(std::exchange(pipe, INVALID_HANDLE_VALUE));
    ResetEvent(connecting.hEvent);
    waiting = false;
    stalled = false;
    outcome = Outcome::None;
}

} // namespace

// Without takeover the pipe has one instance: while it serves a client, every other one finds
// the pipe busy at once and is never seen here. With takeover it has two, and the one not serving
// always waits, so that a newcomer can connect while a client is served; the instance it replaces
// then waits in its place. A client's instance is disconnected and waits again, never made anew,
// so that the name is ours for as long as we serve it.
struct ListenChannel::Private
{
    std::array<Instance, 2> instances;
    int newcomer = -1;
    int served = -1;
    bool acceptWatched = true;
    NamedPipeStream *client = nullptr;

    DWORD open(const QString &name, bool takeover);
    void awaitNext(int index);
};

DWORD ListenChannel::Private::open(const QString &name, bool takeover)
{
    if (!isPipeName(name))
        return NotAPipeName;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = makeDescriptor(&descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    const DWORD count = takeover ? 2 : 1;
    for (DWORD i = 0; i < count && error == ERROR_SUCCESS; ++i)
        error = instances[i].create(name, i == 0, count, &security);
    LocalFree(descriptor);
    return error;
}

void ListenChannel::Private::awaitNext(int index)
{
    Instance &instance = instances[std::size_t(index)];
    DisconnectNamedPipe(instance.pipe);
    instance.awaitClient();
    instance.notifier->setEnabled(acceptWatched);
}

ListenChannel::ListenChannel(QObject *parent)
    : ServingChannel(parent)
    , d(new Private)
{
    d->client = new NamedPipeStream(this);
    connect(d->client, &NamedPipeStream::readable, this, &ListenChannel::readable);
    connect(d->client, &NamedPipeStream::writable, this, &ListenChannel::writable);
    for (Instance &instance : d->instances) {
        // Manual reset: set until acceptNext() has taken what it tells.
        instance.connecting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        instance.notifier = new QWinEventNotifier(instance.connecting.hEvent, this);
        instance.notifier->setEnabled(false);
        connect(instance.notifier, &QWinEventNotifier::activated, this,
                &ListenChannel::clientWaiting);
    }
}

// The notifiers, children of this, no longer wait on the events once closed.
ListenChannel::~ListenChannel()
{
    close();
    for (Instance &instance : d->instances)
        CloseHandle(instance.connecting.hEvent);
}

// A named pipe has no mode bits or group: who may reach it is the DACL that listen() gives it.
void ListenChannel::setAccess(int mode, const QString &group)
{
    socketMode = mode;
    socketGroup = group;
}

// Windows serves the name itself.
QString ListenChannel::locate(const QString &pipeName)
{
    return pipeName;
}

// A pipe's name is judged by its length alone, which the options already do.
QString ListenChannel::addressProblem(const QString &)
{
    return QString();
}

// A named pipe's access is its own, set when it is made: there is no group to ask for.
QString ListenChannel::groupProblem(const QString &)
{
    return QString();
}

bool ListenChannel::listen(const QString &pipeName)
{
    close();
    const DWORD error = d->open(pipeName, takeover);
    if (error != ERROR_SUCCESS) {
        setError(describe(error, pipeName));
        close();
        return false;
    }
    d->acceptWatched = true;
    for (Instance &instance : d->instances) {
        if (instance.isOpen()) {
            instance.awaitClient();
            instance.notifier->setEnabled(true);
        }
    }
    return true;
}

// Clients that connect meanwhile stay connected to their instances, to be taken once watched.
// An instance whose wait failed waits again then: the caller stands back before it watches again.
void ListenChannel::setAcceptWatched(bool watched)
{
    d->acceptWatched = watched;
    for (int index = 0; index < int(d->instances.size()); ++index) {
        Instance &instance = d->instances[std::size_t(index)];
        if (!instance.isOpen() || index == d->served || index == d->newcomer)
            continue;
        if (watched && std::exchange(instance.stalled, false))
            d->awaitNext(index);
        instance.notifier->setEnabled(watched);
    }
}

// Every client that connects has passed the pipe's DACL, so none is untrusted here.
ListenChannel::Arrival ListenChannel::acceptNext(QString *who)
{
    for (int index = 0; index < int(d->instances.size()); ++index) {
        Instance &instance = d->instances[std::size_t(index)];
        if (!instance.isOpen())
            continue;
        instance.collect();
        const Instance::Outcome outcome = std::exchange(instance.outcome, Instance::Outcome::None);
        if (outcome == Instance::Outcome::None)
            continue;
        ResetEvent(instance.connecting.hEvent);
        instance.notifier->setEnabled(false);
        if (outcome == Instance::Outcome::Failed) {
            instance.stalled = true;
            setError(describe(instance.error, QString()));
            return Arrival::Failed;
        }
        refuseNewcomer();
        d->newcomer = index;
        *who = clientName(instance.pipe);
        return Arrival::Trusted;
    }
    return Arrival::None;
}

void ListenChannel::admitNewcomer()
{
    if (d->newcomer < 0)
        return;
    closeClient();
    d->served = std::exchange(d->newcomer, -1);
    d->client->take(d->instances[std::size_t(d->served)].pipe);
}

void ListenChannel::refuseNewcomer()
{
    if (d->newcomer >= 0)
        d->awaitNext(std::exchange(d->newcomer, -1));
}

// A newcomer is seen while a client is served only with takeover, which lets the other go
// anyway: a client that left is found out by its next read.
qint64 ListenChannel::unreadOfLeftClient() const
{
    return -1;
}

// What the client has not read yet goes with it, as what it had not taken here does.
void ListenChannel::closeClient()
{
    if (d->served < 0)
        return;
    d->client->release();
    d->awaitNext(std::exchange(d->served, -1));
}

qint64 ListenChannel::read(char *data, qint64 maxSize)
{
    const qint64 count = d->client->read(data, maxSize);
    if (count < 0 && d->client->error() != ERROR_SUCCESS)
        setError(describe(d->client->error(), QString()));
    return count;
}

qint64 ListenChannel::write(const char *data, qint64 size)
{
    const qint64 count = d->client->write(data, size);
    if (count < 0 && d->client->error() != ERROR_SUCCESS)
        setError(describe(d->client->error(), QString()));
    return count;
}

qint64 ListenChannel::bytesInFlight() const
{
    return d->client->bytesInFlight();
}

void ListenChannel::setReadWatched(bool watched)
{
    d->client->setReadWatched(watched);
}

void ListenChannel::setWriteWatched(bool watched)
{
    d->client->setWriteWatched(watched);
}

// The client's handle is closed rather than disconnected, so that it can still read what was
// written to it before it sees the pipe end.
void ListenChannel::close()
{
    d->client->release();
    d->newcomer = d->served = -1;
    for (Instance &instance : d->instances)
        instance.close();
}
