#ifndef RFC2217PIPESERVER_H
#define RFC2217PIPESERVER_H

#include "tcppipeserver.h"

class Rfc2217ServeChannel;

// The device served as an RFC 2217 access server, for tools that reach a serial port as
// rfc2217://HOST:PORT: "rfc2217://:2217" for 127.0.0.1. One client at a time, as the TCP pipe
// serves them; the client sets the device's line, and is told its modem lines.
class Rfc2217PipeServer : public TcpPipeServer
{
    Q_OBJECT

public:
    explicit Rfc2217PipeServer(QObject *parent = nullptr);

    void answerLine(const LineControl &inForce) override;
    bool watchesDeviceLines() const override { return link() == Link::Connected; }
    void tellDeviceLines(const DeviceLines &lines) override;

private:
    Rfc2217PipeServer(Rfc2217ServeChannel *channel, QObject *parent);

    Rfc2217ServeChannel *rfc2217;
};

#endif // RFC2217PIPESERVER_H
