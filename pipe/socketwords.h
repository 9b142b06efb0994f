#ifndef SOCKETWORDS_H
#define SOCKETWORDS_H

#include "socketpath.h"

#include <QString>

#include <sys/types.h>

// What the Linux pipe's system calls said, in words for the user: the client's end and the
// serving end alike, so that the same cause reads the same wherever it happens.
namespace SocketWords {

// Who is at the other end of the socket: the server we connect to, or the client we serve.
enum class FarEnd { Server, Client };

// The one place where a system error becomes words for the user: an errno value, or one of
// SocketPath's or SocketAccounts' own codes, about file (whose path it names).
QString describe(int error, const SocketPath::SocketFile &file, const SocketPath::Trust &trust = {},
                 FarEnd farEnd = FarEnd::Server);
// The system's own words for an errno value, with nothing about where it happened.
QString reason(int error);
// The account's or group's name, or its number where it has none.
QString userName(uid_t user);
QString groupName(gid_t group);
// Whom a refusal says we take, so that the user sees which account to run the far end as.
QString trustedNames(const SocketPath::Trust &trust);

} // namespace SocketWords

#endif // SOCKETWORDS_H
