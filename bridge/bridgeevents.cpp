/*
 * Turns what happens to the bridge into short English texts. Each is built afresh from the
 * arguments and no state is kept, so the functions can be called in any order. A reason handed in
 * goes into the text unchanged, after the words that say what failed. For the trace's event line,
 * traced() comes last and puts the side before a finished text.
 */
#include "bridgeevents.h"
#include "pipeend.h"

QString BridgeEvents::deviceOpen(const QString &runsInstead)
{
    // Empty means that the device runs as chosen; "9600 8N1, flow none" gives "open at 9600 8N1,
    // flow none".
    return runsInstead.isEmpty() ? QStringLiteral("open")
                                 : QStringLiteral("open at %1").arg(runsInstead);
}

QString BridgeEvents::pipeConnected(const QString &client)
{
    // The name is empty when we are the client ourselves, so there is nobody to name.
    return client.isEmpty() ? QStringLiteral("connected")
                            : QStringLiteral("client %1 connected").arg(client);
}

QString BridgeEvents::droppedMeanwhile(qint64 bytes)
{
    return QStringLiteral("%1 bytes dropped while the other side was not there").arg(bytes);
}

QString BridgeEvents::cannotOpen(const QString &why)
{
    return QStringLiteral("cannot open: ") + why;
}

QString BridgeEvents::cannotConnect(const QString &why)
{
    return QStringLiteral("cannot connect: ") + why;
}

QString BridgeEvents::cannotServe(const QString &why)
{
    return QStringLiteral("cannot serve: ") + why;
}

QString BridgeEvents::broken(const QString &why)
{
    return QStringLiteral("broken: ") + why;
}

QString BridgeEvents::deviceWentAway()
{
    return QStringLiteral("went away");
}

QString BridgeEvents::closed()
{
    return QStringLiteral("closed");
}

QString BridgeEvents::serving()
{
    return QStringLiteral("serving, waiting for a client");
}

QString BridgeEvents::clientLeft(const QString &who, const QString &why)
{
    // Both texts go in with one arg() call: a "%2" inside who stays as it is, where a second
    // chained arg() would replace it.
    return QStringLiteral("client %1 left: %2").arg(who, why);
}

QString BridgeEvents::clientDropped(qint64 bytes)
{
    return QStringLiteral("%1 bytes the client had not taken were dropped").arg(bytes);
}

QString BridgeEvents::refused(const QString &who, const QString &why)
{
    return QStringLiteral("refused %1: %2").arg(who, why);
}

QString BridgeEvents::acceptFailed(const QString &why)
{
    return QStringLiteral("a client could not be taken: ") + why;
}

// A server that took the connection into its queue but serves another client first looks, from
// here, the same as a paused VM: only what is seen is said.
QString BridgeEvents::serverQuiet(bool quiet)
{
    // The seconds are worked out from the constant, so that the text follows it when it changes.
    return quiet ? QStringLiteral("connected, but the server has read nothing for %1 s: it may be "
                                  "serving another client")
                       .arg(PipeEnd::QuietMs / 1000)
                 : QStringLiteral("the server reads again");
}

QString BridgeEvents::breakOn(int ms)
{
    return QStringLiteral("break of %1 ms").arg(ms);
}

QString BridgeEvents::breakSent(int ms)
{
    // Built on breakOn(), so that log and trace name a break alike: 250 gives "break of 250 ms
    // sent".
    return breakOn(ms) + QStringLiteral(" sent");
}

QString BridgeEvents::noBreak(const QString &why)
{
    return QStringLiteral("no break sent: ") + why;
}

QString BridgeEvents::lineSet(const QString &line)
{
    return QStringLiteral("line set by the client: %1").arg(line);
}

QString BridgeEvents::lineRestored(const QString &line)
{
    return QStringLiteral("the client that set the line has left: back to %1, as started")
        .arg(line);
}

QString BridgeEvents::counted(const Bridge::Counts &counts)
{
    // Each chained arg() fills the lowest marker left, so the calls must keep the order of %1 to
    // %5. Drops from pipe to device are one sum for both reasons, as Route adds them to the same
    // total.
    return QStringLiteral("counted: d>p %1 bytes, p>d %2 bytes; dropped d>p %3 (pipe not "
                          "connected), p>d %4 (device not open or full); lost on the line %5")
        .arg(counts.deviceToPipe)
        .arg(counts.pipeToDevice)
        .arg(counts.droppedFromDevice)
        .arg(counts.droppedFromPipe)
        .arg(counts.lostOnLine);
}

QString BridgeEvents::traced(Bridge::Side side, const QString &what)
{
    // A break of 250 ms on the device becomes "device break of 250 ms".
    return (side == Bridge::Side::Device ? QStringLiteral("device ") : QStringLiteral("pipe ")) +
           what;
}
