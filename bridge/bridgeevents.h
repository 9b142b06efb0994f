#ifndef BRIDGEEVENTS_H
#define BRIDGEEVENTS_H

#include "bridge.h"

#include <QString>

// Each event of the bridge in its words, once: the service's log, the window's terminal lines and
// status bar, and the trace's event lines all say these. The log and the window put the side's
// name before them ("device /dev/ttyUSB0: open"), the trace the side alone ("device open").
namespace BridgeEvents {

// The device opened; where it runs other than chosen, what it runs.
QString deviceOpen(const QString &runsInstead);
// The pipe connected, to the client named where we serve it.
QString pipeConnected(const QString &client);
// What the side had for the other while the other was not there.
QString droppedMeanwhile(qint64 bytes);
QString cannotOpen(const QString &why);
QString cannotConnect(const QString &why);
QString cannotServe(const QString &why);
QString broken(const QString &why);
QString deviceWentAway();
QString closed();
QString serving();
QString clientLeft(const QString &who, const QString &why);
QString clientDropped(qint64 bytes);
QString refused(const QString &who, const QString &why);
QString acceptFailed(const QString &why);
QString serverQuiet(bool quiet);
// The trace keeps the shorter "break of N ms" among the chunks; the log says it was sent.
QString breakOn(int ms);
QString breakSent(int ms);
QString noBreak(const QString &why);
// The pipe's peer set the device's line (an RFC 2217 client); what it runs afterwards.
QString lineSet(const QString &line);
// That peer left, and the device runs again what it was started with.
QString lineRestored(const QString &line);
// What crossed and what was dropped each way, and what the line lost, in one line.
QString counted(const Bridge::Counts &counts);
// The trace's event line: the side, then what happened.
QString traced(Bridge::Side side, const QString &what);

} // namespace BridgeEvents

#endif // BRIDGEEVENTS_H
