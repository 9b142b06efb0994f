#ifndef WRITERTHREAD_H
#define WRITERTHREAD_H

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Items handed in on any thread, written in order by a thread of its own, so that whoever hands
// them in never waits for the file: a reader that stopped reading, a full pipe, a stopped
// terminal. The queue holds at most a limit's worth of what its items cost in memory; an item
// that would take it past the limit is refused, and the caller says so where it can.
//
// The thread shares the queue and the write function, not the object: a thread stuck in a write
// that never returns is left behind when the object goes, and ends with the process.
template <typename Item>
class WriterThread
{
public:
    // Called on the writer thread with the items taken at a time, oldest first; it may block for
    // as long as its file does.
    using Write = std::function<void(std::vector<Item> &)>;

    WriterThread(qint64 limit, qint64 batchCost, Write write)
        : state(std::make_shared<State>())
    {
        state->limit = limit;
        state->batchCost = batchCost;
        thread = std::thread(&WriterThread::run, state, std::move(write));
    }
    ~WriterThread() { finish(0); }
    WriterThread(const WriterThread &) = delete;
    WriterThread &operator=(const WriterThread &) = delete;

    // Queued unless its cost takes the queue past the limit; one that must be told, such as why
    // something was left out, is queued whatever the cost.
    bool push(Item item, qint64 cost, bool always = false)
    {
        return pushWithin(std::move(item), cost, always ? -1 : state->limit);
    }
    // The same with a limit of the caller's for this item, none when negative.
    bool pushWithin(Item item, qint64 cost, qint64 limit)
    {
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stopping || (limit >= 0 && state->queued + cost > limit))
                return false;
            enqueue(std::move(item), cost);
        }
        state->wake.notify_one();
        return true;
    }

    // Queued once the queue has room for it, or is empty for one larger than the limit, waiting
    // as long as that takes: for a writer that feeds another, whose pace it takes. False when the
    // queue ended meanwhile.
    bool pushWhenRoom(Item item, qint64 cost)
    {
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->room.wait(lock, [&] {
                return state->stopping || state->queue.empty() ||
                       state->queued + cost <= state->limit;
            });
            if (state->stopping)
                return false;
            enqueue(std::move(item), cost);
        }
        state->wake.notify_one();
        return true;
    }

    // What the queued items cost together.
    qint64 queuedCost() const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->queued;
    }
    // Whether the write in hand has taken longer than ms: its file takes nothing, as a reader
    // that stopped reading.
    bool isStalled(int ms) const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->writing && Clock::now() - state->writeStarted > std::chrono::milliseconds(ms);
    }

    // Waits at most waitMs for everything queued to be written, then lets the thread go: true when
    // all was written. Nothing can be queued afterwards.
    bool finish(int waitMs)
    {
        if (!thread.joinable())
            return state->written;
        std::unique_lock<std::mutex> lock(state->mutex);
        state->stopping = true;
        state->wake.notify_one();
        state->room.notify_all();
        const bool done = state->done.wait_for(lock, std::chrono::milliseconds(waitMs),
                                               [this] { return state->ended; });
        state->written = done;
        lock.unlock();
        if (done)
            thread.join();
        else
            thread.detach();
        return done;
    }

private:
    using Clock = std::chrono::steady_clock;

    // The caller holds the lock.
    void enqueue(Item item, qint64 cost)
    {
        state->queued += cost;
        state->queue.emplace_back(std::move(item), cost);
    }

    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        std::condition_variable room;
        std::deque<std::pair<Item, qint64>> queue;
        qint64 limit = 0;
        qint64 batchCost = 0;
        qint64 queued = 0;
        bool stopping = false;
        bool ended = false;
        bool written = true;
        bool writing = false;
        Clock::time_point writeStarted;
    };

    static void run(std::shared_ptr<State> state, Write write)
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        std::vector<Item> batch;
        for (;;) {
            state->wake.wait(lock, [&state] { return state->stopping || !state->queue.empty(); });
            if (state->queue.empty())
                break;
            qint64 cost = 0;
            while (!state->queue.empty() && cost < state->batchCost) {
                cost += state->queue.front().second;
                batch.push_back(std::move(state->queue.front().first));
                state->queue.pop_front();
            }
            state->writing = true;
            state->writeStarted = Clock::now();
            lock.unlock();
            write(batch);
            batch.clear();
            lock.lock();
            state->writing = false;
            state->queued -= cost;
            state->room.notify_all();
        }
        state->ended = true;
        state->done.notify_all();
    }

    std::shared_ptr<State> state;
    std::thread thread;
};

#endif // WRITERTHREAD_H
