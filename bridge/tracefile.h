#ifndef TRACEFILE_H
#define TRACEFILE_H

#include "traceformat.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class QFile;

// The trace of what crossed the bridge, written by a thread of its own so that the bridge never
// waits for the file: what is handed in is queued with its time, up to QueueLimit bytes, and a
// chunk that finds the queue full is dropped, the trace saying how much at that place.
class TraceFile
{
public:
    static constexpr qint64 QueueLimit = 4 * 1024 * 1024;
    // What the writer formats at a time, so that the text in hand stays small.
    static constexpr qint64 BatchBytes = 64 * 1024;

    TraceFile();
    // Writes what is queued, then closes the file.
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // "-" is standard error. False with why in error when the file cannot be written.
    bool open(const QString &path, bool append, QString *error);
    void chunk(TraceFormat::Direction direction, const QByteArray &bytes);
    void event(const QString &text);

private:
    struct Entry
    {
        qint64 time;
        TraceFormat::Direction direction;
        QByteArray bytes;
        QString text;
        bool isEvent;
    };

    void push(Entry entry);
    void run();
    static QByteArray lines(const Entry &entry);

    std::unique_ptr<QFile> file;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> queue;
    qint64 queued = 0;
    qint64 dropped = 0;
    bool stopping = false;
    std::thread writer;
};

#endif // TRACEFILE_H
