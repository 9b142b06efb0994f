#ifndef SOCKETSERVER_H
#define SOCKETSERVER_H

#include <string>

// The VM software's end of the pipe: a Unix domain stream socket listening at a path, with the
// one client it accepts.
class SocketServer
{
public:
    explicit SocketServer(const std::string &path);
    ~SocketServer();
    SocketServer(const SocketServer &) = delete;
    SocketServer &operator=(const SocketServer &) = delete;

    bool isListening() const { return listenFd >= 0; }
    // Waits for the client; true once it is connected. Its end is then non-blocking.
    bool accept(int timeoutMs);
    int clientFd() const { return client; }

private:
    std::string socketPath;
    int listenFd = -1;
    int client = -1;
};

#endif // SOCKETSERVER_H
