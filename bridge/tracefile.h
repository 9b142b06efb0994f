#ifndef TRACEFILE_H
#define TRACEFILE_H

#include "outputfile.h"
#include "traceformat.h"
#include "writerthread.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

// The trace of what crossed the bridge, written by threads of its own so that the bridge never
// waits for the file itself, one making the text while the other writes the text made before it:
// what is handed in is queued with its time, up to QueueLimit bytes of
// the memory it holds. While the file keeps taking what is written, a full queue asks the bridge
// to wait (isBehind()) and the chunk in hand is still kept, so that a fast line loses nothing;
// once a write has hung for StalledMs, as to a reader that stopped reading, a chunk that finds
// the queue full is dropped, the trace saying how much at that place. What the file could not
// take, a full disk's or a reader's that never reads, is said in the log.
class TraceFile
{
public:
    static constexpr qint64 QueueLimit = 4 * 1024 * 1024;
    // What the writer formats at a time, so that the text in hand stays small.
    static constexpr qint64 BatchBytes = 64 * 1024;
    // The text made and not yet written: about two batches' worth, one being written while the
    // next is made.
    static constexpr qint64 TextLimit = 1024 * 1024;
    // How long the end waits for the file to take what is queued.
    static constexpr int FinishMs = 1500;
    // A write that takes longer is one the file does not take: the bridge no longer waits for it.
    static constexpr int StalledMs = 500;

    TraceFile();
    // As finish().
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // "-" is standard error. False with why in error when the file cannot be written.
    bool open(const QString &path, bool append, QString *error);
    void chunk(TraceFormat::Direction direction, const QByteArray &bytes);
    void event(const QString &text);
    // The queue is full and its file keeps taking lines: whoever hands chunks in should wait
    // before reading more, and ask again.
    bool isBehind() const;
    // Writes what is queued, waiting at most FinishMs, then closes the file; the log says what
    // could not be written. Nothing is traced afterwards.
    void finish();

private:
    struct Entry
    {
        qint64 time;
        TraceFormat::Direction direction;
        QByteArray bytes;
        QString text;
        bool isEvent;
    };
    // A batch's text, and how many bytes that crossed it shows.
    struct Text
    {
        QByteArray text;
        qint64 bytes;
    };
    // Touched by the thread that writes the file alone until it has ended.
    struct Output
    {
        QString path;
        qintptr handle;
        bool isStandardError;
        QString failure;
        qint64 untraced = 0;
        bool pendingNotice = false;
        OutputFile::Streamed streamed;
    };

    void push(Entry entry, qint64 cost);
    bool pushDropped(qint64 time, bool always);
    static Text format(const std::vector<Entry> &entries);
    static void write(Output &output, Text &text);
    static void addLines(QByteArray *text, const Entry &entry);

    std::shared_ptr<Output> output;
    // The thread that formats hands its text to the one that writes, which it may outlive.
    std::unique_ptr<WriterThread<Entry>> writer;
    std::shared_ptr<WriterThread<Text>> filer;
    mutable std::mutex mutex;
    // Whether the route is held until the queue is half written.
    mutable bool holding = false;
    qint64 dropped = 0;
};

#endif // TRACEFILE_H
