/*
 * Takes a connection through the states LookingUp, Connecting and Connected, with one timer for
 * both waits. A lookup thread's addresses reach lookedUp(), tryNext() starts a connect to the next
 * of them, and the socket turning writable leads to answered(), which reports success or goes back
 * to tryNext(). adopt() goes straight to Connected. The socket and its two notifiers are set up
 * together in watch() and given up together in stopWatching(). A read() or write() that returns -1
 * changes no state: the owner has to call close().
 */
#include "tcpsocket.h"
#include "tcpsystem.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// Filled on the lookup's thread and read only after that thread has finished, so it needs no lock.
// It is shared so that it outlives a TcpSocket destroyed in the meantime.
struct Lookup
{
    QList<QByteArray> found;
    QString problem;
};

} // namespace

TcpSocket::TcpSocket(QObject *parent)
    : ByteChannel(parent)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &TcpSocket::connectTimedOut);
}

TcpSocket::~TcpSocket()
{
    close();
}

// The lookup's thread is left to end alone: a name service that does not answer must not hold
// the caller, and whatever it finds after we stopped waiting is dropped.
void TcpSocket::connectTo(const QString &name, quint16 number)
{
    close();
    host = name;
    port = number;
    state = State::LookingUp;
    const quint64 lookup = ++lookups;
    auto result = std::make_shared<Lookup>();
    // The thread works on copies and touches no member, as this object may be closed, used again
    // or destroyed while the lookup runs.
    QThread *thread = QThread::create([result, name, number] {
        result->found = TcpSystem::resolve(name, number, false, &result->problem);
    });
    // With this as the context, the answer is handled on this object's own thread, and not at all
    // once the object is gone.
    connect(thread, &QThread::finished, this,
            [this, lookup, result] { lookedUp(lookup, result->found, result->problem); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    timer->start(LookupTimeoutMs);
}

void TcpSocket::lookedUp(quint64 lookup, const QList<QByteArray> &found, const QString &problem)
{
    // close() raises the number too. Two calls of connectTo() on a new object are numbered 2 and
    // 4, so the answer to 2 is dropped although the state is LookingUp again.
    if (lookup != lookups || state != State::LookingUp)
        return;
    timer->stop();
    if (found.isEmpty())
        return fail(QStringLiteral("no address found for %1: %2").arg(host, problem));
    addresses = found;
    lastFailure.clear();
    tryNext();
}

// Each address in the order the system gave them, until one answers.
void TcpSocket::tryNext()
{
    while (!addresses.isEmpty()) {
        const TcpSystem::Address address = addresses.takeFirst();
        peer = TcpSystem::addressText(address);
        int code = 0;
        socket = TcpSystem::open(address, &code);
        if (socket != TcpSystem::Invalid) {
            code = TcpSystem::startConnect(socket, address);
            // Even a connect that succeeds at once is told from the socket, never from here.
            if (code == 0 || code == TcpSystem::InProgress) {
                state = State::Connecting;
                watch(socket);
                // The end of a connect, good or bad, shows as the socket turning writable, so the
                // writer alone is needed until then.
                writer->setEnabled(true);
                timer->start(ConnectTimeoutMs);
                return;
            }
            TcpSystem::close(std::exchange(socket, TcpSystem::Invalid));
        }
        lastFailure = TcpSystem::describe(code, TcpSystem::Step::Connect, peer);
    }
    // Only the last address's reason is told, however many were tried.
    fail(lastFailure);
}

void TcpSocket::answered()
{
    timer->stop();
    const int code = TcpSystem::connectResult(socket);
    if (code != 0) {
        lastFailure = TcpSystem::describe(code, TcpSystem::Step::Connect, peer);
        stopWatching();
        return tryNext();
    }
    // A connected socket can be written to most of the time, so a writer left on would raise
    // writable() over and over.
    writer->setEnabled(false);
    TcpSystem::tune(socket);
    state = State::Connected;
    error.clear();
    emit connected();
}

void TcpSocket::connectTimedOut()
{
    if (state == State::LookingUp)
        return fail(QStringLiteral("no address found for %1: the name service did not answer "
                                   "within %2 s")
                        .arg(host)
                        .arg(LookupTimeoutMs / 1000));
    // Only this address is given up, and the next gets the full time again: after a lookup of up
    // to 20 s, three silent addresses take 30 s more before failed().
    lastFailure =
        QStringLiteral("no answer from %1 within %2 s").arg(peer).arg(ConnectTimeoutMs / 1000);
    stopWatching();
    tryNext();
}

void TcpSocket::fail(const QString &why)
{
    // Closed before the signal, so that a slot may call connectTo() at once without its new
    // attempt being undone here.
    close();
    error = why;
    emit failed();
}

// No signal tells of this, as the connection exists already. Both notifiers start off, so nothing
// is reported until the caller asks for it.
void TcpSocket::adopt(qintptr descriptor, const QString &peerName)
{
    close();
    peer = peerName;
    TcpSystem::tune(descriptor);
    watch(descriptor);
    state = State::Connected;
    error.clear();
}

qint64 TcpSocket::read(char *data, qint64 maxSize)
{
    if (state != State::Connected)
        return notConnected();
    int code = 0;
    const qint64 count = TcpSystem::receive(socket, data, maxSize, &code);
    return count >= 0 ? count : gone(code);
}

qint64 TcpSocket::write(const char *data, qint64 size)
{
    if (state != State::Connected)
        return notConnected();
    int code = 0;
    const qint64 count = TcpSystem::send(socket, data, size, &code);
    return count >= 0 ? count : gone(code);
}

// An orderly end of the stream is the peer closing too.
qint64 TcpSocket::gone(int code)
{
    error = code == 0 ? QStringLiteral("%1 closed the connection").arg(peer)
                      : TcpSystem::describe(code, TcpSystem::Step::Transfer, peer);
    return -1;
}

// Why it was closed stays told.
qint64 TcpSocket::notConnected()
{
    if (error.isEmpty())
        error = QStringLiteral("not connected");
    return -1;
}

qint64 TcpSocket::unacknowledged() const
{
    return state == State::Connected ? TcpSystem::unacknowledged(socket) : -1;
}

void TcpSocket::setReadWatched(bool watched)
{
    if (state == State::Connected && reader != nullptr)
        reader->setEnabled(watched);
}

void TcpSocket::setWriteWatched(bool watched)
{
    // Until connected the writer serves the connect itself, so a request made then is dropped, not
    // remembered; it has to be made again after connected().
    if (state == State::Connected && writer != nullptr)
        writer->setEnabled(watched);
}

// Watching starts only when asked for.
void TcpSocket::watch(qintptr descriptor)
{
    socket = descriptor;
    reader = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    writer = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    reader->setEnabled(false);
    writer->setEnabled(false);
    connect(reader, &QSocketNotifier::activated, this, &TcpSocket::readable);
    connect(writer, &QSocketNotifier::activated, this, &TcpSocket::writeReady);
}

void TcpSocket::writeReady()
{
    if (state == State::Connecting)
        answered();
    else
        emit writable();
}

void TcpSocket::stopWatching()
{
    // Closing may come from inside one of their own signals.
    for (QSocketNotifier *notifier :
         {std::exchange(reader, nullptr), std::exchange(writer, nullptr)}) {
        if (notifier == nullptr)
            continue;
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    // Last, so that neither notifier still watches a number that the system may hand out again.
    TcpSystem::close(std::exchange(socket, TcpSystem::Invalid));
}

// Emits nothing, and leaves error and peer alone, so that errorString() and peerName() still
// answer for the connection that ended. Raising lookups disowns a lookup still running.
void TcpSocket::close()
{
    timer->stop();
    ++lookups;
    addresses.clear();
    stopWatching();
    state = State::Closed;
}
