#ifndef PIPEWORDS_H
#define PIPEWORDS_H

#include <QString>

// What the Windows pipe's system calls said, in words for the user: the client's end and the
// serving end alike, so that the same cause reads the same wherever it happens.
namespace PipeWords {

// Who is at the other end of the pipe: the server we connect to, or the client we serve.
enum class FarEnd { Server, Client };

// Codes with bit 29 set are the application's own; the system never reports them.
constexpr unsigned long UntrustedServer = 0x20000000;
constexpr unsigned long NotAPipe = 0x20000001;
constexpr unsigned long AlreadyServed = 0x20000002;
constexpr unsigned long NotAPipeName = 0x20000003;

// The one place where a system error becomes words for the user: a system error code, or one of
// the codes above, about the pipe of that name where it is told. serverUser is who serves the
// pipe, where that could be told.
QString describe(unsigned long error, const QString &pipeName, FarEnd farEnd,
                 const QString &serverUser = QString());
// Whether the code says that the far end has closed the pipe or gone.
bool isGone(unsigned long error);

} // namespace PipeWords

#endif // PIPEWORDS_H
