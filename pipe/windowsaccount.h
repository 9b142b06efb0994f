#ifndef WINDOWSACCOUNT_H
#define WINDOWSACCOUNT_H

#include <QString>

#include <windows.h>

// Who a process runs as, and that account's names, for the Windows pipe's client and server
// alike: the client judges who serves its pipe, the server says whom it serves and lets in.
namespace WindowsAccount {

// Room for the largest SID there can be, so that no token's user needs a buffer of its own.
struct TokenUserBuffer
{
    alignas(TOKEN_USER) BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];

    PSID sid() { return reinterpret_cast<TOKEN_USER *>(bytes)->User.Sid; }
};

// The user the process runs as; false where its token cannot be read.
bool readTokenUser(HANDLE process, TokenUserBuffer &user);
// DOMAIN\name, or the SID as text where the account has no name.
QString accountName(PSID sid);
// S-1-5-..., or empty where the SID is no SID.
QString sidText(PSID sid);

} // namespace WindowsAccount

#endif // WINDOWSACCOUNT_H
