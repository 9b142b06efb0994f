// The served pipe of tarvik.exe, PipeListener over the Windows ListenChannel, against clients that
// connect the way VM software does: CreateFileW on the pipe's name. The clients are this very
// process's, overlapped, so that the listener's events run on while their reads and writes are
// pending. Prints one PASS or FAIL line for each thing it checks, and INFO lines with what the
// system answered.
//   wine_pipelistener.exe [CASE...]   every case, or only those named
#include "pipelistener.h"
#include "listenchannel.h"
#include "winecheck.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using WineCheck::check;
using WineCheck::runUntil;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

// More than the pipe holds each way (64 KiB) and than the listener keeps waiting, and no multiple
// of either or of the chunks the bytes move in.
constexpr qsizetype LargeSize = 200003;
constexpr qsizetype SmallSize = 4099;
constexpr DWORD ClientChunkSize = 64 * 1024;
// How long the listener is watched for something it must not do.
constexpr int QuietWatchMs = 500;
// What the pipe's DACL grants besides full control to our own user: the same to LocalSystem and
// Administrators, and to Hyper-V's virtual machines what a client needs, reading and writing.
const struct
{
    const char *sid;
    DWORD rights;
} OtherGrants[] = {
    {"S-1-5-18", FILE_ALL_ACCESS},
    {"S-1-5-32-544", FILE_ALL_ACCESS},
    {"S-1-5-83-0", FILE_GENERIC_READ | FILE_GENERIC_WRITE},
};

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

void info(const QString &text)
{
    std::printf("INFO: %s\n", qPrintable(text));
}

// Random bytes, with 0x00 and 0xff among the first, so that neither is lost or taken for an end.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    bytes[0] = '\x00';
    bytes[1] = '\xff';
    return bytes;
}

// How far two byte streams agree, for the messages.
QString compared(const QByteArray &got, const QByteArray &expected)
{
    qsizetype same = 0;
    while (same < got.size() && same < expected.size() && got[same] == expected[same])
        ++same;
    return QStringLiteral("%1 of %2 bytes, the first %3 right")
        .arg(got.size())
        .arg(expected.size())
        .arg(same);
}

QString ownSid()
{
    HANDLE token = nullptr;
    alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    LPWSTR text = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    const bool read = GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
    CloseHandle(token);
    if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, &text))
        return QString();
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

// A client of the pipe as VM software opens it. Each wait for one of its reads or writes runs
// the event loop, so that the listener, in this same thread, goes on serving meanwhile.
class Client
{
public:
    explicit Client(const QString &name)
        : buffer(ClientChunkSize)
    {
        reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        pipe = CreateFileW(wide(name), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            openError = GetLastError();
    }
    ~Client()
    {
        close();
        CloseHandle(reading.hEvent);
        CloseHandle(writing.hEvent);
    }

    bool isOpen() const { return pipe != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return pipe; }

    // The pipe takes the bytes as the listener reads them; sent() waits for the last.
    void startSend(const QByteArray &bytes)
    {
        outgoing = bytes;
        writePending =
            WriteFile(pipe, outgoing.constData(), DWORD(outgoing.size()), nullptr, &writing) ||
            GetLastError() == ERROR_IO_PENDING;
    }
    bool sent()
    {
        if (!writePending)
            return false;
        writePending = false;
        DWORD count = 0;
        return finish(&writing, &count) && count == DWORD(outgoing.size());
    }
    // Reads until count bytes have come in all, the pipe has ended or the time is up.
    const QByteArray &receive(qsizetype count)
    {
        while (received.size() < count && readSome()) {
        }
        return received;
    }
    // Reads until the pipe ends: the error it ended with, WAIT_TIMEOUT when it did not end in time.
    DWORD awaitEnd()
    {
        while (readSome()) {
        }
        return endError;
    }
    void close()
    {
        if (writePending)
            CancelIoEx(pipe, &writing);
        DWORD count = 0;
        if (std::exchange(writePending, false))
            GetOverlappedResult(pipe, &writing, &count, TRUE);
        if (isOpen())
            CloseHandle(std::exchange(pipe, INVALID_HANDLE_VALUE));
    }

    DWORD openError = ERROR_SUCCESS;
    QByteArray received;

private:
    // Waits for the call with the events running; called off and false when the time is up.
    bool finish(OVERLAPPED *call, DWORD *count)
    {
        const bool ended = runUntil([call] { return HasOverlappedIoCompleted(call); });
        if (!ended)
            CancelIoEx(pipe, call);
        const bool ok = GetOverlappedResult(pipe, call, count, TRUE) != 0;
        callError = !ended ? DWORD(WAIT_TIMEOUT) : ok ? DWORD(ERROR_SUCCESS) : GetLastError();
        return ok && ended;
    }
    // One read; false once the pipe has ended or nothing came in time.
    bool readSome()
    {
        DWORD count = 0;
        if (!ReadFile(pipe, buffer.data(), ClientChunkSize, nullptr, &reading) &&
            GetLastError() != ERROR_IO_PENDING) {
            endError = GetLastError();
            return false;
        }
        const bool ok = finish(&reading, &count);
        received.append(buffer.data(), qsizetype(count));
        if (!ok)
            endError = callError;
        return ok;
    }

    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED reading = {};
    OVERLAPPED writing = {};
    bool writePending = false;
    QByteArray outgoing;
    std::vector<char> buffer;
    DWORD callError = ERROR_SUCCESS;
    // How the pipe ended: WAIT_TIMEOUT while it has not.
    DWORD endError = ERROR_SUCCESS;
};

bool hasEnded(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// The listener and what it tells, counted, with the bytes it reads.
struct Served
{
    PipeListener listener;
    QByteArray received;
    QStringList arrived;
    int gone = 0;
    QByteArray outgoing;
    qsizetype offered = 0;

    explicit Served(const QString &name, bool takeover = false)
    {
        listener.setPipeName(name);
        listener.setTakeover(takeover);
        QObject::connect(&listener, &PipeListener::readyRead,
                         [this](const QByteArray &data) { received += data; });
        QObject::connect(&listener, &PipeListener::peerArrived,
                         [this](const QString &who) { arrived.append(who); });
        QObject::connect(&listener, &PipeListener::peerLeft, [this] { ++gone; });
        QObject::connect(&listener, &PipeListener::bytesWritten, [this] { offer(); });
    }

    bool open()
    {
        const bool opened = listener.open();
        check(opened && listener.link() == PipeEnd::Link::Waiting,
              QStringLiteral("serve %1: \"%2\"").arg(listener.name(), listener.errorString()));
        return opened;
    }
    // As the route sends: only as much as there is room for, the rest as the client takes it.
    void send(const QByteArray &bytes)
    {
        outgoing = bytes;
        offered = 0;
        offer();
    }
    void offer()
    {
        while (offered < outgoing.size() && listener.writeRoom() > 0) {
            const qint32 taken = listener.write(
                outgoing.mid(offered, std::min(listener.writeRoom(), outgoing.size() - offered)));
            if (taken <= 0)
                return;
            offered += taken;
        }
    }
    bool awaitArrivals(int count)
    {
        return runUntil([&] { return arrived.size() >= count; });
    }
};

// Bytes of every value both ways at once, each direction its own.
void exchange(Served &served, Client &client, qsizetype size, const QString &whose)
{
    const QByteArray up = randomBytes(size, quint32(size));
    const QByteArray down = randomBytes(size + 1, quint32(size + 1));
    served.received.clear();
    client.received.clear();
    client.startSend(up);
    served.send(down);
    const QByteArray got = client.receive(down.size());
    const bool sent = client.sent();
    runUntil([&] { return served.received.size() >= up.size(); });
    check(got == down,
          QStringLiteral("%1 got from the listener %2").arg(whose, compared(got, down)));
    check(sent && served.received == up,
          QStringLiteral("the listener got from %1 %2, sent whole: %3")
              .arg(whose, compared(served.received, up))
              .arg(sent ? "yes" : "no"));
}

bool anyTimerActive(const QObject &object)
{
    const QList<QTimer *> timers = object.findChildren<QTimer *>();
    return std::any_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
}

// A client connects and is named; bytes of every value go both ways, far more than the pipe
// holds. Waiting for the client is the system's business: nothing of the listener ticks.
void caseRoundTrip(const QString &name)
{
    Served served(name);
    if (!served.open())
        return;
    check(!anyTimerActive(served.listener), QStringLiteral("no timer runs while it waits"));
    Client client(name);
    check(client.isOpen(), QStringLiteral("a client connects: error %1").arg(client.openError));
    const QString expected =
        QStringLiteral("process %1 (wine_pipelistener.exe) of user ").arg(GetCurrentProcessId());
    const bool arrived = client.isOpen() && served.awaitArrivals(1);
    check(arrived && served.arrived.first().startsWith(expected),
          QStringLiteral("it is served as \"%1\" (expected \"%2...\")")
              .arg(served.arrived.value(0), expected));
    if (!arrived)
        return;
    check(served.listener.link() == PipeEnd::Link::Connected, QStringLiteral("Connected"));
    exchange(served, client, LargeSize, QStringLiteral("the client"));
}

// One instance: while a client is served, another finds the pipe busy at once and the first is
// served on as before.
void caseSecondClient(const QString &name)
{
    Served served(name);
    if (!served.open())
        return;
    Client first(name);
    const bool firstServed = first.isOpen() && served.awaitArrivals(1);
    check(firstServed, QStringLiteral("the first client is served"));
    if (!firstServed)
        return;
    Client second(name);
    info(QStringLiteral("a second client's CreateFileW: error %1").arg(second.openError));
    check(!second.isOpen() && second.openError == ERROR_PIPE_BUSY,
          QStringLiteral("a second client is refused at once: error %1 (expected %2, busy)")
              .arg(second.openError)
              .arg(ERROR_PIPE_BUSY));
    WineCheck::runFor(QuietWatchMs);
    check(served.arrived.size() == 1 && served.gone == 0 &&
              served.listener.link() == PipeEnd::Link::Connected,
          QStringLiteral("the first is still served: %1 arrived, %2 gone")
              .arg(served.arrived.size())
              .arg(served.gone));
    exchange(served, first, SmallSize, QStringLiteral("the first client"));
}

// Each client that leaves frees the pipe for the next, on the same name, again and again.
void caseNextClient(const QString &name)
{
    Served served(name);
    if (!served.open())
        return;
    for (int round = 1; round <= 3; ++round) {
        Client client(name);
        const bool arrived = client.isOpen() && served.awaitArrivals(round);
        check(arrived, QStringLiteral("client %1 connects and is served: error %2")
                           .arg(round)
                           .arg(client.openError));
        if (!arrived)
            return;
        exchange(served, client, SmallSize + round, QStringLiteral("client %1").arg(round));
        client.close();
        const bool left = runUntil([&] { return served.gone == round; });
        check(left && served.listener.link() == PipeEnd::Link::Waiting &&
                  served.listener.writeRoom() == 0,
              QStringLiteral("client %1 leaves: %2 gone, Listening again, room %3")
                  .arg(round)
                  .arg(served.gone)
                  .arg(served.listener.writeRoom()));
    }
}

// A client that leaves before the listener has run at all leaves the pipe to the next one, which
// finds it busy only until the listener has seen the first go.
void caseCameAndWent(const QString &name)
{
    Served served(name);
    if (!served.open())
        return;
    const DWORD hastyError = Client(name).openError;
    check(hastyError == ERROR_SUCCESS,
          QStringLiteral("a client connects and leaves at once: error %1").arg(hastyError));
    std::unique_ptr<Client> next;
    const bool connected = runUntil([&] {
        next = std::make_unique<Client>(name);
        return next->isOpen();
    });
    const bool isServed = connected && runUntil([&] {
                              return served.listener.link() == PipeEnd::Link::Connected &&
                                     served.arrived.size() == served.gone + 1;
                          });
    info(QStringLiteral("the hasty client was served %1 times").arg(served.gone));
    check(isServed,
          QStringLiteral("the next client connects (error %1) and is served").arg(next->openError));
    if (isServed)
        exchange(served, *next, SmallSize, QStringLiteral("the next client"));
}

// Under the listener: what a client sent before it left is read first, then the end, in words.
void caseClientGone(const QString &name)
{
    ListenChannel channel;
    int waiting = 0;
    QObject::connect(&channel, &ListenChannel::clientWaiting, [&] { ++waiting; });
    const bool listening = channel.listen(name);
    check(listening, QStringLiteral("listen: \"%1\"").arg(channel.errorString()));
    Client client(name);
    QString who;
    const bool taken = runUntil([&] { return waiting > 0; }) &&
                       channel.acceptNext(&who) == ListenChannel::Arrival::Trusted;
    check(taken && channel.acceptNext(&who) == ListenChannel::Arrival::None,
          QStringLiteral("the client is told and taken, and nobody else waits"));
    channel.admitNewcomer();
    const QByteArray lastWords("\x00 last words \xff", 14);
    QByteArray got;
    qint64 lastRead = 0;
    QObject::connect(&channel, &ListenChannel::readable, [&] {
        char chunk[64];
        lastRead = channel.read(chunk, sizeof chunk);
        got.append(chunk, std::max<qint64>(lastRead, 0));
    });
    channel.setReadWatched(true);
    client.startSend(lastWords);
    client.sent();
    client.close();
    runUntil([&] { return lastRead < 0; });
    check(got == lastWords && lastRead < 0 &&
              channel.errorString() == QStringLiteral("the client closed the pipe"),
          QStringLiteral("read %1, then %2: \"%3\"")
              .arg(compared(got, lastWords))
              .arg(lastRead)
              .arg(channel.errorString()));
}

// With takeover, each newcomer is served in place of the one before, which sees its pipe end.
void caseTakeover(const QString &name)
{
    Served served(name, true);
    if (!served.open())
        return;
    std::vector<std::unique_ptr<Client>> clients;
    for (int round = 1; round <= 3; ++round) {
        clients.push_back(std::make_unique<Client>(name));
        Client &newest = *clients.back();
        const bool arrived = newest.isOpen() && served.awaitArrivals(round);
        check(arrived, QStringLiteral("client %1 connects and is served: error %2")
                           .arg(round)
                           .arg(newest.openError));
        if (!arrived)
            return;
        if (round > 1) {
            const DWORD end = clients[std::size_t(round) - 2]->awaitEnd();
            info(QStringLiteral("the client taken over saw its pipe end with error %1").arg(end));
            check(served.gone == round - 1 && hasEnded(end),
                  QStringLiteral("client %1 was let go (%2 gone) and saw its pipe end: error %3")
                      .arg(round - 1)
                      .arg(served.gone)
                      .arg(end));
        }
        exchange(served, newest, SmallSize + round, QStringLiteral("client %1").arg(round));
    }
}

// What the system answers a first instance of a name that has one: which listen() takes for
// another program's pipe. Shown, since Windows and Wine answer it differently.
DWORD firstInstanceError(const QString &name)
{
    const HANDLE pipe =
        CreateNamedPipeW(wide(name), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(pipe);
    return ERROR_SUCCESS;
}

// A pipe of the name that another program serves is left to it, whether or not it has instances
// to spare, and so is a name that is no pipe's.
void caseAlreadyServed(const QString &name)
{
    const struct
    {
        const char *what;
        QString name;
        DWORD instances;
        bool takeover;
        QString reason;
    } rows[] = {
        {"served with its one instance", name, 1, false,
         QStringLiteral("another program already serves the pipe %1").arg(name)},
        {"served with instances to spare", name, PIPE_UNLIMITED_INSTANCES, false,
         QStringLiteral("another program already serves the pipe %1").arg(name)},
        {"served with instances to spare, takeover asked", name, PIPE_UNLIMITED_INSTANCES, true,
         QStringLiteral("another program already serves the pipe %1").arg(name)},
        {"no pipe's name", QStringLiteral("C:\\tarvik-no-pipe"), 0, false,
         QStringLiteral("C:\\tarvik-no-pipe is no pipe name: a pipe is served as "
                        "\\\\.\\pipe\\NAME")},
    };
    for (const auto &row : rows) {
        HANDLE other = INVALID_HANDLE_VALUE;
        if (row.instances > 0)
            other = CreateNamedPipeW(wide(row.name), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                     row.instances, 4096, 4096, 0, nullptr);
        if (other != INVALID_HANDLE_VALUE)
            info(QStringLiteral("%1: a first instance of the name made by hand: error %2")
                     .arg(row.what)
                     .arg(firstInstanceError(row.name)));
        Served served(row.name, row.takeover);
        const bool opened = served.listener.open();
        check(!opened && served.listener.link() == PipeEnd::Link::Closed &&
                  served.listener.errorString() == row.reason,
              QStringLiteral("%1: \"%2\" (expected \"%3\")")
                  .arg(row.what, served.listener.errorString(), row.reason));
        if (other == INVALID_HANDLE_VALUE)
            continue;
        Client client(row.name);
        check(client.isOpen() && ConnectNamedPipe(other, nullptr) == FALSE &&
                  GetLastError() == ERROR_PIPE_CONNECTED,
              QStringLiteral("%1: the other program's pipe still takes a client").arg(row.what));
        client.close();
        CloseHandle(other);
    }
}

QString grant(const QString &sid, DWORD rights)
{
    return QStringLiteral("%1:0x%2").arg(sid).arg(rights, 8, 16, QLatin1Char('0'));
}

// What each of the DACL's ACEs grants to whom, and whether every ACE is an allowing one that
// inherits nothing.
QStringList grants(PACL dacl, bool *plain)
{
    QStringList found;
    *plain = dacl != nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace)) ||
            ace->AceType != ACCESS_ALLOWED_ACE_TYPE || ace->AceFlags != 0) {
            *plain = false;
            continue;
        }
        LPWSTR text = nullptr;
        auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        const QString sid = ConvertSidToStringSidW(&allowed->SidStart, &text)
                                ? QString::fromWCharArray(text)
                                : QStringLiteral("?");
        LocalFree(text);
        found.append(grant(sid, allowed->Mask));
    }
    found.sort();
    return found;
}

// Read back through a client's handle: the DACL grants exactly our user, LocalSystem,
// Administrators and Hyper-V's virtual machines their rights, inherits nothing and is protected.
void caseAccess(const QString &name)
{
    Served served(name);
    if (!served.open())
        return;
    Client client(name);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result =
        GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &dacl, nullptr, &descriptor);
    check(result == ERROR_SUCCESS, QStringLiteral("the DACL read back: error %1").arg(result));
    if (result != ERROR_SUCCESS)
        return;
    QStringList expected{grant(ownSid(), FILE_ALL_ACCESS)};
    for (const auto &other : OtherGrants)
        expected.append(grant(QLatin1String(other.sid), other.rights));
    expected.sort();
    bool plain = false;
    const QStringList found = grants(dacl, &plain);
    check(found == expected && plain,
          QStringLiteral("it allows %1 and nothing else, inheriting nothing (expected %2)")
              .arg(found.join(u' '), expected.join(u' ')));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool controlRead = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0;
    check(controlRead && (control & SE_DACL_PROTECTED) != 0,
          QStringLiteral("it is protected: control 0x%1").arg(control, 4, 16, QLatin1Char('0')));
    LocalFree(descriptor);
}

// Serving stops with close() or with the listener's end: a client reads what reached the pipe
// before, then sees its end; the name is free for anyone, and the listener serves it again.
void caseClose(const QString &name)
{
    const struct
    {
        const char *what;
        bool withClient;
        bool destroyed;
    } rows[] = {
        {"closed, no client", false, false},
        {"closed with a client", true, false},
        {"destroyed with a client", true, true},
    };
    for (const auto &row : rows) {
        auto served = std::make_unique<Served>(name);
        if (!served->open())
            return;
        std::unique_ptr<Client> client;
        const QByteArray lastWords = randomBytes(SmallSize, 7);
        if (row.withClient) {
            client = std::make_unique<Client>(name);
            served->awaitArrivals(1);
            served->send(lastWords);
            runUntil([&] { return served->listener.bytesToWrite() == 0; });
        }
        if (row.destroyed)
            served.reset();
        else
            served->listener.close();
        if (client) {
            const DWORD end = client->awaitEnd();
            check(client->received == lastWords && hasEnded(end),
                  QStringLiteral("%1: the client read %2, then the end: error %3")
                      .arg(row.what, compared(client->received, lastWords))
                      .arg(end));
        }
        const HANDLE again =
            CreateNamedPipeW(wide(name), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        check(again != INVALID_HANDLE_VALUE,
              QStringLiteral("%1: the name is free, a first instance is made: error %2")
                  .arg(row.what)
                  .arg(again == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS));
        if (again != INVALID_HANDLE_VALUE)
            CloseHandle(again);
        if (served)
            check(served->listener.link() == PipeEnd::Link::Closed && served->open(),
                  QStringLiteral("%1: Disconnected, and serves the name again").arg(row.what));
    }
}

struct Case
{
    const char *name;
    void (*run)(const QString &pipeName);
};

const Case Cases[] = {
    {"round-trip", caseRoundTrip},
    {"second-client", caseSecondClient},
    {"next-client", caseNextClient},
    {"came-and-went", caseCameAndWent},
    {"client-gone", caseClientGone},
    {"takeover", caseTakeover},
    {"already-served", caseAlreadyServed},
    {"access", caseAccess},
    {"close", caseClose},
};

} // namespace

int main(int argc, char *argv[])
{
    // Unbuffered, so that a run stopped by its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList only = app.arguments().mid(1);
    int ran = 0;
    for (const Case &testCase : Cases) {
        if (!only.isEmpty() && !only.contains(QLatin1String(testCase.name)))
            continue;
        std::printf("== %s\n", testCase.name);
        // A name of each case's own, so that nothing one leaves behind meets the next.
        testCase.run(QStringLiteral("\\\\.\\pipe\\tarvik-listen-%1").arg(testCase.name));
        ++ran;
    }
    if (ran != (only.isEmpty() ? int(std::size(Cases)) : only.size())) {
        std::printf("usage: wine_pipelistener.exe [CASE...]\n");
        return 2;
    }
    return WineCheck::failures() == 0 ? 0 : 1;
}
