/*
 * Moves bytes both ways over one descriptor on a thread of its own, which sleeps in poll() on that
 * descriptor and on an eventfd. The public methods change or read the shared state under the
 * mutex; those that need the thread to act then call wake(), so that poll() returns and run()
 * looks at the state again. Each round works out whether writing and reading are due, polls, and
 * passes on to writeSome() and readSome(). The destructor joins the thread before it closes the
 * descriptors.
 */
#include "streampump.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr qsizetype ReadChunk = 64 * 1024;

} // namespace

StreamPump::StreamPump(int fd)
    : fd(fd)
    , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , nextSend(Clock::now())
    , readingFrom(Clock::now())
{
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Started last, as run() uses the descriptors and times set above.
    thread = std::thread([this] { run(); });
}

StreamPump::~StreamPump()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    // With nothing due poll() waits without limit, and join() would never return.
    wake();
    thread.join();
    if (fd >= 0)
        ::close(fd);
    ::close(wakeFd);
}

void StreamPump::send(const QByteArray &payload, int chunk, int pause)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        outgoing.remove(0, outgoingOffset);
        outgoingOffset = 0;
        outgoing.append(payload);
        // The new chunk size holds for bytes still queued too; nextSend is kept, so a pause under
        // way is served out.
        chunkSize = std::max(chunk, 1);
        pauseMs = std::max(pause, 0);
        chunkLeft = chunkSize;
    }
    wake();
}

void StreamPump::stopSending()
{
    std::lock_guard<std::mutex> lock(mutex);
    outgoing.clear();
    outgoingOffset = 0;
}

void StreamPump::pauseReading(int ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        readingFrom = Clock::now() + std::chrono::milliseconds(ms);
    }
    wake();
}

void StreamPump::hangUp()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        hangUpWanted = true;
    }
    wake();
}

qint64 StreamPump::sentCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

qint64 StreamPump::receivedCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return incoming.size();
}

QByteArray StreamPump::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return incoming;
}

bool StreamPump::peerGone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return gone;
}

void StreamPump::run()
{
    for (;;) {
        pollfd ends[2] = {{-1, 0, 0}, {wakeFd, POLLIN, 0}};
        int timeoutMs;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            // Closed here, where no poll(), read() or write() on fd is under way; -1 keeps the
            // destructor from closing the number again.
            if (hangUpWanted && fd >= 0) {
                ::close(fd);
                fd = -1;
                gone = true;
            }
            const Clock::time_point now = Clock::now();
            const bool canWrite = outgoingOffset < outgoing.size() && now >= nextSend;
            const bool canRead = now >= readingFrom;
            // A side that is gone is left out: its hang-up would wake every poll at once.
            if (fd >= 0 && !gone)
                ends[0] = {fd, short((canWrite ? POLLOUT : 0) | (canRead ? POLLIN : 0)), 0};
            timeoutMs = pollTimeoutMs(now);
        }
        if (::poll(ends, 2, timeoutMs) <= 0)
            continue;
        if (ends[1].revents & POLLIN) {
            eventfd_t ignored;
            ::eventfd_read(wakeFd, &ignored);
        }
        if (ends[0].revents & POLLOUT)
            writeSome(Clock::now());
        // A hang-up is found by reading: what is left comes out first, then 0 or an error sets
        // gone.
        if (ends[0].revents & (POLLIN | POLLHUP | POLLERR))
            readSome();
    }
}

// Called with the mutex held.
int StreamPump::pollTimeoutMs(Clock::time_point now) const
{
    auto until = [now](Clock::time_point when) {
        // duration_cast cuts off the fraction and the added 1 makes up for it: 2.4 ms gives 3, so
        // poll() does not time out just before the moment.
        return int(std::max<qint64>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1));
    };
    int timeoutMs = -1;
    if (outgoingOffset < outgoing.size() && now < nextSend)
        timeoutMs = until(nextSend);
    if (now < readingFrom)
        timeoutMs = timeoutMs < 0 ? until(readingFrom) : std::min(timeoutMs, until(readingFrom));
    return timeoutMs;
}

void StreamPump::writeSome(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex);
    // With chunks of 100, a write that takes 60 leaves chunkLeft at 40, which goes out without a
    // pause; the pause begins once all 100 are through.
    const qsizetype size = std::min(outgoing.size() - outgoingOffset, chunkLeft);
    const ssize_t count = ::write(fd, outgoing.constData() + outgoingOffset, size_t(size));
    if (count < 0) {
        // On EAGAIN or EINTR the offset stays, so the same bytes are tried again in a later round.
        if (errno != EAGAIN && errno != EINTR)
            gone = true;
        return;
    }
    outgoingOffset += count;
    sent += count;
    chunkLeft -= count;
    if (chunkLeft == 0) {
        chunkLeft = chunkSize;
        nextSend = now + std::chrono::milliseconds(pauseMs);
    }
}

void StreamPump::readSome()
{
    char buffer[ReadChunk];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    std::lock_guard<std::mutex> lock(mutex);
    if (count > 0)
        incoming.append(buffer, count);
    else if (count == 0 || (errno != EAGAIN && errno != EINTR))
        gone = true;
}

void StreamPump::wake()
{
    ::eventfd_write(wakeFd, 1);
}
