#include "permissionsenforced.h"

#include <cstdint>
#include <cstring>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t Overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Called directly, as the C library has no wrapper; capset acts on the calling thread alone.
bool capabilities(bool set, __user_cap_data_struct *data)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

// setfsuid() and setfsgid() act on the calling thread alone too, and tell only the old id.
PermissionsEnforced::PermissionsEnforced(const char *userName)
{
    const passwd *user = userName != nullptr ? ::getpwnam(userName) : nullptr;
    if (!capabilities(false, saved) || (userName != nullptr && user == nullptr))
        return;
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(lowered, saved, sizeof lowered);
    lowered[0].effective &= ~Overrides;
    valid = capabilities(true, lowered);
    if (!valid || user == nullptr)
        return;
    asUser = true;
    savedGroup = gid_t(::setfsgid(user->pw_gid));
    savedUser = uid_t(::setfsuid(user->pw_uid));
    valid =
        ::setfsuid(uid_t(-1)) == int(user->pw_uid) && ::setfsgid(gid_t(-1)) == int(user->pw_gid);
}

// Back to root's file system id, the kernel raises the overrides again: the saved set is put back
// after it.
PermissionsEnforced::~PermissionsEnforced()
{
    if (asUser) {
        ::setfsuid(savedUser);
        ::setfsgid(savedGroup);
    }
    if (valid || asUser)
        capabilities(true, saved);
}
