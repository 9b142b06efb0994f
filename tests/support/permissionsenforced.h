#ifndef PERMISSIONSENFORCED_H
#define PERMISSIONSENFORCED_H

#include <linux/capability.h>
#include <sys/types.h>

// While it lives, file permissions bind the thread that made it even when the tests run as root,
// so that a device made unreadable refuses root as it refuses any other user: the capabilities
// that let root past them are lowered from the thread's effective set, and raised again at the
// end. For any other user they are not there to lower.
//
// Given a user, the thread also meets files as that user and that user's group (its file system
// ids), so that a device of root's refuses it even where root's own permission bits would let root
// through.
class PermissionsEnforced
{
public:
    explicit PermissionsEnforced(const char *userName = nullptr);
    ~PermissionsEnforced();
    PermissionsEnforced(const PermissionsEnforced &) = delete;
    PermissionsEnforced &operator=(const PermissionsEnforced &) = delete;

    // False when the capabilities could not be read or lowered.
    bool isValid() const { return valid; }

private:
    __user_cap_data_struct saved[_LINUX_CAPABILITY_U32S_3] = {};
    bool valid = false;
    bool asUser = false;
    uid_t savedUser = 0;
    gid_t savedGroup = 0;
};

#endif // PERMISSIONSENFORCED_H
