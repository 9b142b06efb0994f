/*
 * Picks the class of each end from the form of its name, and for a pipe also from whether we serve
 * it. A URL leads to the network kinds, any other name to a serial port or a local pipe. Each end
 * is set up before it is returned, and the caller owns it.
 */
#include "endfactory.h"
#include "netaddress.h"
#include "pipelistener.h"
#include "pipesocket.h"
#include "rfc2217pipeserver.h"
#include "rfc2217port.h"
#include "serialport.h"
#include "tcpdevice.h"
#include "tcppipeclient.h"
#include "tcppipeserver.h"
#include "unusabledevice.h"

namespace {
// A TCP port has no owner, mode or group to ask for.
std::unique_ptr<PipeEnd> makeNetworkPipe(const PipeOptions &options)
{
    std::unique_ptr<PipeEnd> end;
    if (options.serve) {
        // Held as the plain TCP server, which the RFC 2217 one derives from, so that takeover is
        // set once for both. The prefix counts in any case: "RFC2217:" chooses the same server.
        std::unique_ptr<TcpPipeServer> server;
        if (options.name.startsWith(QLatin1String("rfc2217:"), Qt::CaseInsensitive))
            server = std::make_unique<Rfc2217PipeServer>();
        else
            server = std::make_unique<TcpPipeServer>();
        server->setTakeover(options.takeover);
        end = std::move(server);
    } else {
        end = std::make_unique<TcpPipeClient>();
    }
    // The name goes in whole, scheme included, for client and server alike.
    end->setPipeName(options.name);
    return end;
}

} // namespace

std::unique_ptr<DeviceEnd> EndFactory::makeDevice(const QString &name, const PortSettings &settings)
{
    if (NetAddress::isUrl(name)) {
        QString problem;
        // A name that cannot be used still yields an end, which carries the problem's text, so the
        // caller gets no null.
        const NetAddress address = NetAddress::parse(name, {"rfc2217", "tcp"}, &problem);
        // The command line refuses such a name, but the window's list takes what it is given.
        if (!problem.isEmpty())
            return std::make_unique<UnusableDevice>(problem);
        if (address.scheme == QLatin1String("tcp"))
            return std::make_unique<TcpDevice>(address, settings);
        return std::make_unique<Rfc2217Port>(address, settings);
    }
    return std::make_unique<SerialPort>(name, settings, SerialPort::EventDriven);
}

std::unique_ptr<PipeEnd> EndFactory::makePipe(const PipeOptions &options)
{
    if (NetAddress::isUrl(options.name))
        return makeNetworkPipe(options);
    // Only the options of the chosen role are passed on: a server gets no owner, and a client no
    // takeover, mode or group.
    if (options.serve) {
        auto server = std::make_unique<PipeListener>();
        server->setPipeName(options.name);
        server->setTakeover(options.takeover);
        server->setSocketMode(options.socketMode);
        server->setSocketGroup(options.socketGroup);
        return server;
    }
    auto client = std::make_unique<PipeSocket>();
    client->setPipeName(options.name);
    client->setAllowedOwner(options.owner);
    return client;
}
