#ifndef STREAMPUMP_H
#define STREAMPUMP_H

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The far end of one side of the route, run on a thread of its own: it sends what it is given
// and takes in everything that arrives, while the test's thread is busy with the window, or
// blocked inside it. It owns the descriptor it is given (a pseudo-terminal's master or the
// server's end of a socket).
class StreamPump
{
public:
    static constexpr int DefaultChunkSize = 64 * 1024;

    explicit StreamPump(int fd);
    ~StreamPump();
    StreamPump(const StreamPump &) = delete;
    StreamPump &operator=(const StreamPump &) = delete;

    // Queues payload after what is still queued; chunkSize bytes at a time, pauseMs apart.
    void send(const QByteArray &payload, int chunkSize = DefaultChunkSize, int pauseMs = 0);
    // Drops what is still queued.
    void stopSending();
    // Takes nothing in for ms milliseconds. The pump resumes by itself, so this also works while
    // the test's thread is blocked.
    void pauseReading(int ms);
    // Closes the descriptor on the pump's thread, between two of its writes: the device or
    // server goes away mid-stream.
    void hangUp();

    qint64 sentCount() const;
    qint64 receivedCount() const;
    QByteArray received() const;
    // The other side closed, or the line was hung up.
    bool peerGone() const;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    int pollTimeoutMs(Clock::time_point now) const;
    void writeSome(Clock::time_point now);
    void readSome();
    void wake();

    int fd;
    int wakeFd;
    mutable std::mutex mutex;
    QByteArray outgoing;
    qsizetype outgoingOffset = 0;
    int chunkSize = DefaultChunkSize;
    int pauseMs = 0;
    qsizetype chunkLeft = 0;
    Clock::time_point nextSend;
    Clock::time_point readingFrom;
    QByteArray incoming;
    qint64 sent = 0;
    bool gone = false;
    bool hangUpWanted = false;
    bool stopping = false;
    std::thread thread;
};

#endif // STREAMPUMP_H
