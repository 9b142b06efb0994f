#include "windowsaccount.h"

#include <sddl.h>

#include <iterator>

namespace WindowsAccount {

bool readTokenUser(HANDLE process, TokenUserBuffer &user)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, user.bytes, sizeof user.bytes, &size);
    CloseHandle(token);
    return ok != 0;
}

QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = DWORD(std::size(name));
    DWORD domainSize = DWORD(std::size(domain));
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const QString user = QString::fromWCharArray(name, int(nameSize));
        return domainSize > 0 ? QString::fromWCharArray(domain, int(domainSize)) + u'\\' + user
                              : user;
    }
    return sidText(sid);
}

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

} // namespace WindowsAccount
