#ifndef BLOCKEXCHANGE_H
#define BLOCKEXCHANGE_H

#include <QByteArray>

class PipeServer;
class PseudoTerminal;

// One block each way through a bridge between a device and the VM software's server, each taken
// whole at the other end, in pieces that the terminal and the socket hold while the test, in one
// thread, feeds one end and then reads the other. False when a piece did not come through within
// waitMs.
bool exchangeBlocks(PseudoTerminal &device, PipeServer &server, const QByteArray &fromDevice,
                    const QByteArray &fromServer, int waitMs);

#endif // BLOCKEXCHANGE_H
