#ifndef PIPESERVER_H
#define PIPESERVER_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include "pipedirectory.h"

#include <sys/types.h>

// The VM software's end of the pipe for tests: a real Unix domain stream socket listening at
// <private temporary directory>/com_1. While it exists that directory is the process's TMPDIR,
// so a PipeSocket made in the test finds it there and no test touches a real /tmp/com_1.
//
// It runs in the test's own thread; calls that wait keep the thread's events going meanwhile,
// as QTest::qWait does, so links and windows under test go on polling. For what must happen
// while the test itself is blocked, or for a server to be killed, a forked child takes over.
class PipeServer
{
public:
    static constexpr int DefaultTimeoutMs = 5000;
    static constexpr int DefaultBacklog = 16;
    static constexpr const char *PipeName = PipeDirectory::PipeName;

    explicit PipeServer();
    ~PipeServer();
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    bool isValid() const { return pipeDirectory.isValid(); }
    QString directory() const { return pipeDirectory.path(); }
    QString path() const;

    // Listens at path(), replacing whatever is there.
    bool listen(int backlog = DefaultBacklog);
    // As listen(), but the socket is put to listening by a child that runs as that user (root
    // only), so clients see that user as the server. This process accepts and reads as usual.
    bool listenAsUser(const QByteArray &userName, int backlog = DefaultBacklog);
    // Leaves a socket file at path() that nothing listens on, as a crashed server does.
    bool makeStaleSocket();
    bool isListening() const { return listenFd >= 0; }
    // Connects clients of its own until the server's queue is full (listen(0) holds one).
    // Returns how many it queued, or -1 when the queue did not fill up.
    int fillBacklog();
    // A child process sleeps delayMs, then accepts every queued client and holds it open.
    bool acceptLater(int delayMs);

    // Accepts the next client (never one of fillBacklog()'s own).
    bool waitForClient(int timeoutMs = DefaultTimeoutMs);
    // Clients accepted so far, counting any that are queued now; fillBacklog()'s are not counted.
    int clientCount();
    bool hasClient() const { return clientFd >= 0; }

    // To the latest client; blocks until all is taken.
    bool send(const QByteArray &bytes);
    // What the latest client sent: waits until count bytes came, the client went or the time
    // ran out, and returns up to count bytes.
    QByteArray receive(qsizetype count, int timeoutMs = DefaultTimeoutMs);
    // True once the latest client has closed its end; what it sent before stays for receive().
    bool waitForClientGone(int timeoutMs = DefaultTimeoutMs);
    void closeClient();

    // Hands every server socket to a child process that only holds them, as a server that still
    // runs; this process then has none.
    bool serveFromChild();
    // SIGKILL to the child that serveFromChild() started, and waits for it to die.
    bool killServer();

    // Closes every socket, ends every child and removes the socket file.
    void stop();

private:
    bool bindSocket();
    int acceptOne();
    void readWaiting(const QDeadlineTimer &deadline);
    bool waitReadable(int fd, const QDeadlineTimer &deadline) const;
    pid_t forkChild(const QList<int> &keptFds, int readyFd);
    bool waitForChildReady(pid_t pid, int readyFd, bool reap);
    void closeServerSockets();

    PipeDirectory pipeDirectory;
    int listenFd;
    int clientFd;
    bool clientGone;
    int clientsAccepted;
    int fillersQueued;
    QList<int> fillerFds;
    QList<int> acceptedFds;
    QByteArray inbox;
    pid_t serverChild;
    QList<pid_t> helperChildren;
};

#endif // PIPESERVER_H
