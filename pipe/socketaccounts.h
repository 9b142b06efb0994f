#ifndef SOCKETACCOUNTS_H
#define SOCKETACCOUNTS_H

#include <string>

#include <sys/types.h>

// The accounts and groups the user names for the Linux pipe: the one besides us whose socket
// the client takes, and the group the server lets in.
namespace SocketAccounts {

// Returned for a name that no account or group has: never an errno value, nor one of
// SocketPath's own codes.
constexpr int NoSuchUser = -3;
constexpr int NoSuchGroup = -4;

// Looked up by name each time, as the user gave it, so that one made later is found, and one
// that does not exist is told, not taken for no one. 0, NoSuchUser or NoSuchGroup, or an errno
// value.
int userId(const std::string &name, uid_t *user);
int groupId(const std::string &name, gid_t *group);

} // namespace SocketAccounts

#endif // SOCKETACCOUNTS_H
