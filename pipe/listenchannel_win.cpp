#include "listenchannel.h"

// Serving a named pipe is still to come on Windows: every attempt says so, and nothing else
// ever happens.
struct ListenChannel::Private
{
};

ListenChannel::ListenChannel(QObject *parent)
    : ByteChannel(parent)
    , d(new Private)
{
}

ListenChannel::~ListenChannel() = default;

void ListenChannel::setAccess(int mode, const QString &group)
{
    socketMode = mode;
    socketGroup = group;
}

QString ListenChannel::locate(const QString &pipeName)
{
    return pipeName;
}

bool ListenChannel::listen(const QString &)
{
    setError(QStringLiteral("serving a pipe is not built for Windows yet"));
    return false;
}

bool ListenChannel::isListening() const
{
    return false;
}

void ListenChannel::setAcceptWatched(bool) {}

ListenChannel::Arrival ListenChannel::acceptNext(QString *)
{
    return Arrival::None;
}

QString ListenChannel::untrustedClient() const
{
    return QString();
}

void ListenChannel::admitNewcomer() {}

void ListenChannel::refuseNewcomer() {}

bool ListenChannel::hasClient() const
{
    return false;
}

void ListenChannel::closeClient() {}

qint64 ListenChannel::read(char *, qint64)
{
    return -1;
}

qint64 ListenChannel::write(const char *, qint64)
{
    return -1;
}

qint64 ListenChannel::bytesInFlight() const
{
    return 0;
}

void ListenChannel::setReadWatched(bool) {}

void ListenChannel::setWriteWatched(bool) {}

void ListenChannel::close() {}
