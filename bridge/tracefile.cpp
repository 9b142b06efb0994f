#include "tracefile.h"
#include "systemtext.h"

#include <QFile>

#include <utility>

namespace {

constexpr int StandardError = 2;

} // namespace

TraceFile::TraceFile() = default;

TraceFile::~TraceFile()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (dropped > 0)
            queue.push_back({TraceFormat::now(), TraceFormat::Direction::DeviceToPipe, QByteArray(),
                             QStringLiteral("trace dropped %1 bytes").arg(dropped), true});
        stopping = true;
    }
    wake.notify_one();
    if (writer.joinable())
        writer.join();
}

bool TraceFile::open(const QString &path, bool append, QString *error)
{
    file = std::make_unique<QFile>(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (append ? QIODevice::Append : QIODevice::Truncate);
    const bool opened =
        path == QLatin1String("-")
            ? file->open(StandardError, QIODevice::WriteOnly | QIODevice::Unbuffered)
            : file->open(mode);
    if (!opened) {
        *error = QStringLiteral("cannot write the trace to %1: %2").arg(path, file->errorString());
        return false;
    }
    writer = std::thread(&TraceFile::run, this);
    return true;
}

void TraceFile::chunk(TraceFormat::Direction direction, const QByteArray &bytes)
{
    push({TraceFormat::now(), direction, bytes, QString(), false});
}

void TraceFile::event(const QString &text)
{
    push({TraceFormat::now(), TraceFormat::Direction::DeviceToPipe, QByteArray(), text, true});
}

// Events always find room: they are few, and they tell what the dropped chunks were among.
void TraceFile::push(Entry entry)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!writer.joinable())
            return;
        if (!entry.isEvent && queued + entry.bytes.size() > QueueLimit) {
            dropped += entry.bytes.size();
            return;
        }
        if (dropped > 0)
            queue.push_back(
                {entry.time, entry.direction, QByteArray(),
                 QStringLiteral("trace dropped %1 bytes").arg(std::exchange(dropped, 0)), true});
        queued += entry.bytes.size();
        queue.push_back(std::move(entry));
    }
    wake.notify_one();
}

void TraceFile::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        qint64 bytes = 0;
        std::deque<Entry> taken;
        while (!queue.empty() && bytes < BatchBytes) {
            bytes += queue.front().bytes.size();
            taken.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        lock.unlock();
        QByteArray text;
        for (const Entry &entry : taken)
            text += lines(entry);
        file->write(text);
        lock.lock();
        queued -= bytes;
    }
}

QByteArray TraceFile::lines(const Entry &entry)
{
    return entry.isEvent ? TraceFormat::event(entry.time, entry.text)
                         : TraceFormat::chunk(entry.time, entry.direction, entry.bytes);
}
