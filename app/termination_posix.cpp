#include "termination.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int TerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
// By Request's position.
constexpr int RequestSignals[] = {SIGUSR1, SIGUSR2};
constexpr int ReadEnd = 0;
constexpr int WriteEnd = 1;

// Written by the handler, read by the event loop: a handler may do almost nothing else.
int wakePipe[2] = {-1, -1};
int requestSignal = 0;
QCoreApplication *application = nullptr;
// Whether an event loop will read the wake pipe; until then a request to end has its default
// action, as nothing is open yet that needs closing in order.
volatile std::sig_atomic_t looping = 0;
std::function<void()> requestHandlers[std::size(RequestSignals)];

bool isTerminationSignal(int signalNumber)
{
    return std::find(std::begin(TerminationSignals), std::end(TerminationSignals), signalNumber) !=
           std::end(TerminationSignals);
}

void wakeEventLoop(int signalNumber)
{
    const int savedErrno = errno;
    if (looping == 0 && isTerminationSignal(signalNumber)) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    }
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[WriteEnd], &byte, sizeof byte);
    errno = savedErrno;
}

// A request is answered; any other signal ends the program.
void take(int signalNumber)
{
    for (std::size_t i = 0; i < std::size(RequestSignals); ++i) {
        if (RequestSignals[i] == signalNumber) {
            if (requestHandlers[i])
                requestHandlers[i]();
            return;
        }
    }
    requestSignal = signalNumber;
    application->quit();
}

void drainWakePipe()
{
    char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(wakePipe[ReadEnd], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            take(bytes[i]);
    }
}

void handle(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = wakeEventLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

// A request that comes before the event loop runs waits in the pipe for it, rather than ending
// the program by its default action.
void catchSignals()
{
    // A reader of the log that goes away (`tarvik ... 2>&1 | grep -m1 open`) must not end the
    // bridge with both sides left as they are: a write to it fails, and the line is skipped.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "tarvik: cannot watch for signals: %s\n", std::strerror(errno));
        return;
    }
    for (int signalNumber : TerminationSignals) {
        // A signal ignored from the start stays ignored: nohup relies on it for SIGHUP, and a
        // shell for SIGINT in what it starts in the background.
        struct sigaction inherited = {};
        if (::sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        handle(signalNumber);
    }
    for (int signalNumber : RequestSignals)
        handle(signalNumber);
}

void quitOnTerminationRequest(QCoreApplication *app)
{
    if (wakePipe[ReadEnd] < 0)
        return;
    application = app;
    auto *notifier = new QSocketNotifier(wakePipe[ReadEnd], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &drainWakePipe);
    looping = 1;
}

void onRequest(Request request, QObject *context, const std::function<void()> &handler)
{
    const auto index = std::size_t(request);
    // The one asking may be gone by the time the signal comes.
    requestHandlers[index] = [guard = QPointer<QObject>(context), handler] {
        if (guard)
            handler();
    };
}

QString terminationRequest()
{
    switch (requestSignal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString();
    }
}
