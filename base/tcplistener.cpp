/*
 * Turns an address into a listening socket and hands over its connections one at a time. listen()
 * resolves, opens and binds, and from then on a read notifier raises pending(), which the owner
 * answers with acceptNext(). A descriptor returned there is not kept here, so closing it falls to
 * whoever takes it. listen() and the destructor both go through close(), so one object serves one
 * port at a time and can be used again.
 */
#include "tcplistener.h"
#include "tcpsystem.h"

#include <QSocketNotifier>

#include <utility>

TcpListener::TcpListener(QObject *parent)
    : QObject(parent)
{
}

TcpListener::~TcpListener()
{
    close();
}

// Only IP addresses are taken, so that nothing here asks the name service, which may wait.
bool TcpListener::listen(const QString &host, quint16 port)
{
    // Whatever was served before ends here, even if the new address then fails.
    close();
    error.clear();
    // "localhost" is a name, which the numeric lookup below would refuse, so it is replaced first.
    const QString ip =
        host.isEmpty() || host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host;
    const QString where = TcpSystem::listenedAt(ip, port);
    QString problem;
    const QList<TcpSystem::Address> found = TcpSystem::resolve(ip, port, true, &problem);
    if (found.isEmpty()) {
        error =
            QStringLiteral("%1 is not an IP address: serve one such as 127.0.0.1 or ::1").arg(host);
        return false;
    }
    int code = 0;
    socket = TcpSystem::open(found.first(), &code);
    // Skipped when no socket could be opened; code then still holds the reason from open(), and
    // the one test below covers both calls.
    if (socket != TcpSystem::Invalid)
        code = TcpSystem::listen(socket, found.first(), Backlog);
    if (code != 0) {
        error = TcpSystem::describe(code, TcpSystem::Step::Listen, where);
        close();
        return false;
    }
    // Read back from the socket rather than copied from the request, since port 0 is replaced by a
    // real one on binding.
    bound = TcpSystem::localAddress(socket);
    waiting = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(waiting, &QSocketNotifier::activated, this, &TcpListener::pending);
    return true;
}

void TcpListener::setWatched(bool watched)
{
    if (waiting != nullptr)
        waiting->setEnabled(watched);
}

// *who is written only when a connection is returned; otherwise it keeps its old value.
qintptr TcpListener::acceptNext(QString *who)
{
    error.clear();
    if (socket == TcpSystem::Invalid)
        return TcpSystem::Invalid;
    TcpSystem::Address peer;
    int code = 0;
    const qintptr taken = TcpSystem::accept(socket, &peer, &code);
    if (taken == TcpSystem::Invalid) {
        if (code != 0)
            error = TcpSystem::describe(code, TcpSystem::Step::Accept, address());
        return TcpSystem::Invalid;
    }
    *who = TcpSystem::addressText(peer);
    return taken;
}

bool TcpListener::isLoopback() const
{
    return TcpSystem::isLoopback(bound);
}

QString TcpListener::address() const
{
    return TcpSystem::addressText(bound);
}

quint16 TcpListener::port() const
{
    return TcpSystem::portOf(bound);
}

void TcpListener::close()
{
    // Closing may come from inside its own signal.
    if (QSocketNotifier *notifier = std::exchange(waiting, nullptr)) {
        // Turned off before the descriptor is closed, as the system may soon give the same number
        // to another file or socket.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    TcpSystem::close(std::exchange(socket, TcpSystem::Invalid));
    bound.clear();
}
