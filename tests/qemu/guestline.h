#ifndef GUESTLINE_H
#define GUESTLINE_H

#include "guestprotocol.h"
#include "pseudoterminal.h"

#include <QByteArray>
#include <QDeadlineTimer>

// The host's side of the guest's console: what it said, as it comes, and the commands sent to it.
class GuestLine
{
public:
    explicit GuestLine(PseudoTerminal *device)
        : device(device)
    {
    }

    static QByteArray reply(const char *word)
    {
        return QByteArray(GuestProtocol::ReplyPrefix) + word;
    }

    // Whether text comes within limitMs, looking only at what came since the last wait.
    bool await(const QByteArray &text, int limitMs)
    {
        const QDeadlineTimer deadline(limitMs);
        while (!seen.contains(text)) {
            if (deadline.hasExpired())
                return false;
            seen += device->read(1, 100);
        }
        seen = seen.mid(seen.indexOf(text) + text.size());
        return true;
    }
    // A command to the guest, and whether its answer came back the same way within limitMs.
    bool ask(const char *command, int limitMs)
    {
        seen.clear();
        const QByteArray line = QByteArray(command) + '\n';
        return device->write(line) == line.size() && await(reply(GuestProtocol::Done), limitMs);
    }
    QByteArray seen;

private:
    PseudoTerminal *device;
};

#endif // GUESTLINE_H
