#include "socketaccounts.h"
#include "socketwords.h"
#include "systemtext.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SocketWords {

QString userName(uid_t user)
{
    const passwd *entry = ::getpwuid(user);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

QString groupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

QString trustedNames(const SocketPath::Trust &trust)
{
    const uid_t us = ::geteuid();
    QStringList names{us == 0 ? userName(0) : QStringLiteral("%1 (us)").arg(userName(us))};
    if (us != 0)
        names.append(userName(0));
    if (trust.allowedOwner && *trust.allowedOwner != us && *trust.allowedOwner != 0)
        names.append(userName(*trust.allowedOwner));
    const QString last = names.takeLast();
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

namespace {

// Who may pass, by the search bits: the owner's bits bind the owner and the group's the group,
// whatever the others' say.
QString whoPasses(const SocketPath::ClosedDirectory &closed)
{
    const bool owner = (closed.mode & S_IXUSR) != 0;
    const bool group = (closed.mode & S_IXGRP) != 0;
    if ((closed.mode & S_IXOTH) != 0)
        return QStringLiteral("does not let us through");
    if (owner && group)
        return QStringLiteral("lets only its owner and its group through");
    if (owner)
        return QStringLiteral("lets only its owner through");
    if (group)
        return QStringLiteral("lets only its group through");
    return QStringLiteral("lets no one through");
}

QString directoryText(const SocketPath::ClosedDirectory &directory)
{
    return QStringLiteral("%1 (%2:%3 %4)")
        .arg(SystemText::fromBytes(QByteArray::fromStdString(directory.path)),
             userName(directory.owner), groupName(directory.group),
             QStringLiteral("%1").arg(directory.mode & 07777, 4, 8, QLatin1Char('0')));
}

QString closedWay(const QString &path, const SocketPath::ClosedDirectory &closed)
{
    return QStringLiteral("no way to %1: the directory %2 %3")
        .arg(path, directoryText(closed), whoPasses(closed));
}

// Where another user could swap the socket for one of their own, or had made the place theirs,
// our clients would not know whom they reach.
QString exposedPlace(const QString &path, const SocketPath::ClosedDirectory &directory,
                     const SocketPath::Trust &trust)
{
    const QString why = trust.includes(directory.owner)
                            ? QStringLiteral("lets others than its owner write to it")
                            : QStringLiteral("belongs to %1; only %2 may own it")
                                  .arg(userName(directory.owner), trustedNames(trust));
    return QStringLiteral("no safe place for %1: the directory %2 %3")
        .arg(path, directoryText(directory), why);
}

// A server's missing file is its directory's; its far end that went away is the client.
QString servingWords(int error, const QString &path)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("the directory of %1 does not exist").arg(path);
    case EPIPE:
    case ECONNRESET:
        return QStringLiteral("the client closed the pipe");
    default:
        return QString();
    }
}

} // namespace

QString describe(int error, const SocketPath::SocketFile &file, const SocketPath::Trust &trust,
                 FarEnd farEnd)
{
    const QString path = SystemText::fromBytes(QByteArray::fromStdString(file.path));
    if (error == EACCES && file.closed)
        return closedWay(path, *file.closed);
    if (error == SocketPath::Exposed && file.closed)
        return exposedPlace(path, *file.closed, trust);
    const QString served = farEnd == FarEnd::Client ? servingWords(error, path) : QString();
    if (!served.isEmpty())
        return served;
    switch (error) {
    case ENOENT:
        return QStringLiteral("no server: %1 does not exist").arg(path);
    case ECONNREFUSED:
        return QStringLiteral("no server listens at %1").arg(path);
    case EADDRINUSE:
        return QStringLiteral("another server already listens at %1").arg(path);
    case ENOTSOCK:
        return QStringLiteral("%1 is not a socket").arg(path);
    case SocketPath::Untrusted:
        return QStringLiteral("refused as untrusted: %1 belongs to %2; only %3 may own it")
            .arg(path, userName(file.owner), trustedNames(trust));
    case EINVAL:
        return QStringLiteral("not a pipe name or an absolute path: %1").arg(path);
    case EPIPE:
    case ECONNRESET:
        return QStringLiteral("the server closed the pipe");
    case SocketAccounts::NoSuchUser:
        return QStringLiteral("no such user");
    case SocketAccounts::NoSuchGroup:
        return QStringLiteral("no such group");
    default:
        return path.isEmpty() ? reason(error) : QStringLiteral("%1: %2").arg(path, reason(error));
    }
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace SocketWords
