#include "blockexchange.h"
#include "pipeserver.h"
#include "pseudoterminal.h"

namespace {

constexpr qsizetype Piece = 16 * 1024;

} // namespace

bool exchangeBlocks(PseudoTerminal &device, PipeServer &server, const QByteArray &fromDevice,
                    const QByteArray &fromServer, int waitMs)
{
    for (qsizetype at = 0; at < fromDevice.size(); at += Piece) {
        const QByteArray piece = fromDevice.mid(at, Piece);
        if (device.write(piece) != piece.size() || server.receive(piece.size(), waitMs) != piece)
            return false;
    }
    for (qsizetype at = 0; at < fromServer.size(); at += Piece) {
        const QByteArray piece = fromServer.mid(at, Piece);
        if (!server.send(piece) || device.read(piece.size(), waitMs) != piece)
            return false;
    }
    return true;
}
