#ifndef TCPPIPESERVER_H
#define TCPPIPESERVER_H

#include "pipelistener.h"

#include <QString>

class TcpServeChannel;

// The pipe served on a TCP port, for VM software that connects to its serial port over TCP:
// "tcp://127.0.0.1:5555", "tcp://[::1]:5555", or "tcp://:5555" for 127.0.0.1. One client at a
// time, served as the local pipe's server serves them.
class TcpPipeServer : public PipeListener
{
    Q_OBJECT

public:
    explicit TcpPipeServer(QObject *parent = nullptr);

    // As bound, with the port the system chose when 0 was asked; as given while not serving.
    QString location() const override;
    // An address that other machines can reach is warned of: whoever reaches it writes to the
    // device.
    bool open() override;

protected:
    // Serving on serving, a channel over tcp, whose bound address this end tells.
    TcpPipeServer(ServingChannel *serving, TcpServeChannel *tcp, QObject *parent);

private:
    TcpServeChannel *tcp;
};

#endif // TCPPIPESERVER_H
