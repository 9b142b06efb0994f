#ifndef SOCKETLISTENER_H
#define SOCKETLISTENER_H

#include <QString>

#include "pipedirectory.h"

// The VM software's listening socket, <private temporary directory>/com_1, whose accepted
// client is handed over as a descriptor to a StreamPump. While it exists, that directory is the
// process's TMPDIR, so that the window's pipe link finds the socket there.
class SocketListener
{
public:
    static constexpr const char *PipeName = PipeDirectory::PipeName;

    explicit SocketListener();
    ~SocketListener();
    SocketListener(const SocketListener &) = delete;
    SocketListener &operator=(const SocketListener &) = delete;

    bool isListening() const { return listenFd >= 0; }
    QString directory() const { return pipeDirectory.path(); }
    // The next client, non-blocking, for the caller to close; -1 when none came in time.
    int takeClient(int timeoutMs);

private:
    PipeDirectory pipeDirectory;
    int listenFd = -1;
};

#endif // SOCKETLISTENER_H
