#include "socketaccounts.h"

#include <cerrno>

#include <grp.h>
#include <pwd.h>

namespace SocketAccounts {

namespace {

// What getpwnam() and getgrnam() set for a name that is not there, which differs between C
// libraries and the sources they ask.
bool isMissing(int error)
{
    return error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
}

// errno is cleared first: a name that is not there may leave it as it was.
template <typename Entry, typename Id>
int idOf(Entry *(*find)(const char *), Id Entry::*field, const std::string &name, Id *id,
         int missing)
{
    errno = 0;
    const Entry *entry = find(name.c_str());
    if (entry != nullptr) {
        *id = entry->*field;
        return 0;
    }
    const int error = errno;
    return isMissing(error) ? missing : error;
}

} // namespace

int userId(const std::string &name, uid_t *user)
{
    return idOf(&::getpwnam, &passwd::pw_uid, name, user, NoSuchUser);
}

int groupId(const std::string &name, gid_t *group)
{
    return idOf(&::getgrnam, &::group::gr_gid, name, group, NoSuchGroup);
}

} // namespace SocketAccounts
