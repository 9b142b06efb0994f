#include "tracefile.h"
#include "eventlog.h"
#include "outputfile.h"

#include <chrono>
#include <utility>

namespace {

// What a queued entry holds beside its bytes: itself and the array's header.
constexpr qint64 EntryOverhead = qint64(sizeof(QByteArray)) * 4 + 64;

} // namespace

TraceFile::TraceFile() = default;

TraceFile::~TraceFile()
{
    finish();
}

bool TraceFile::open(const QString &name, bool append, QString *error)
{
    const bool toStandardError = name == QLatin1String("-");
    QString why;
    const qintptr handle = toStandardError
                               ? OutputFile::standardError()
                               : OutputFile::open(name, append, OutputFile::Readers::Owner, &why);
    if (handle == OutputFile::InvalidHandle) {
        *error = QStringLiteral("cannot write the trace to %1: %2").arg(name, why);
        return false;
    }
    output =
        std::make_shared<Output>(Output{name, handle, toStandardError, QString(), 0, false, {}});
    filer = std::make_shared<WriterThread<Text>>(TextLimit, 1,
                                                 [out = output](std::vector<Text> &texts) {
                                                     for (Text &text : texts)
                                                         write(*out, text);
                                                 });
    writer = std::make_unique<WriterThread<Entry>>(QueueLimit, BatchBytes,
                                                   [to = filer](std::vector<Entry> &entries) {
                                                       Text text = format(entries);
                                                       const qint64 cost = text.text.size();
                                                       to->pushWhenRoom(std::move(text), cost);
                                                   });
    return true;
}

// A chunk read into a large buffer holds all of it: it is queued at its own size, or a reader
// that stalls would let a few bytes at a time hold megabytes.
void TraceFile::chunk(TraceFormat::Direction direction, const QByteArray &bytes)
{
    const bool oversized = bytes.capacity() > 2 * bytes.size() + 64;
    const QByteArray held = oversized ? QByteArray(bytes.constData(), bytes.size()) : bytes;
    push({TraceFormat::now(), direction, held, QString(), false},
         qMax(held.capacity(), held.size()) + EntryOverhead);
}

void TraceFile::event(const QString &text)
{
    push({TraceFormat::now(), TraceFormat::Direction::DeviceToPipe, QByteArray(), text, true},
         text.size() * 2 + EntryOverhead);
}

// Once full, the queue holds the route until half of it is written, so that the route is not
// woken for every chunk the writer takes, only to wait again.
bool TraceFile::isBehind() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!writer || filer->isStalled(StalledMs))
        return holding = false;
    const qint64 queued = writer->queuedCost();
    holding = holding ? queued > QueueLimit / 2 : queued >= QueueLimit;
    return holding;
}

// Events always find room: they are few, and they tell what the dropped chunks were among. A
// chunk read before the bridge saw the queue full is kept while the file takes lines, up to a
// second QueueLimit for a caller that never waits.
void TraceFile::push(Entry entry, qint64 cost)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!writer)
        return;
    if (dropped > 0 && pushDropped(entry.time, entry.isEvent))
        dropped = 0;
    const qint64 size = entry.bytes.size();
    const qint64 limit = entry.isEvent                 ? -1
                         : filer->isStalled(StalledMs) ? QueueLimit
                                                       : 2 * QueueLimit;
    if (!writer->pushWithin(std::move(entry), cost, limit))
        dropped += size;
}

// Where chunks were left out, and how many of their bytes; the caller holds the mutex.
bool TraceFile::pushDropped(qint64 time, bool always)
{
    return writer->push({time, TraceFormat::Direction::DeviceToPipe, QByteArray(),
                         QStringLiteral("trace dropped %1 bytes").arg(dropped), true},
                        EntryOverhead, always);
}

// The text made is written within what is left of FinishMs once all has been made.
void TraceFile::finish()
{
    std::unique_ptr<WriterThread<Entry>> ending;
    std::shared_ptr<WriterThread<Text>> endingFile;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!writer)
            return;
        if (dropped > 0)
            pushDropped(TraceFormat::now(), true);
        ending = std::move(writer);
        endingFile = std::move(filer);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FinishMs);
    const bool made = ending->finish(FinishMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Text that was not all made is cut short whatever the file took of it.
    const bool written = endingFile->finish(made ? int(qMax<qint64>(0, left.count())) : 0) && made;
    if (!written) {
        EventLog::write(EventLog::Kind::Warning,
                        QStringLiteral("trace %1: cut short: its reader took nothing for %2 ms, "
                                       "and what was still to be written is left out")
                            .arg(output->path)
                            .arg(FinishMs));
        return;
    }
    if (output->untraced > 0)
        EventLog::write(EventLog::Kind::Warning,
                        QStringLiteral("trace %1: %2 bytes that crossed are not in it: %3")
                            .arg(output->path)
                            .arg(output->untraced)
                            .arg(output->failure));
    if (!output->isStandardError)
        OutputFile::close(output->handle);
}

TraceFile::Text TraceFile::format(const std::vector<Entry> &entries)
{
    Text made{QByteArray(), 0};
    for (const Entry &entry : entries)
        made.bytes += entry.bytes.size();
    // A line of text for each line of bytes, and one for each entry that starts a chunk.
    made.text.reserve((made.bytes / TraceFormat::BytesPerLine + qsizetype(entries.size())) *
                      TraceFormat::LineWidth);
    for (const Entry &entry : entries)
        addLines(&made.text, entry);
    return made;
}

// A file that fails, such as a full disk's, is said once in the log; when it takes lines again,
// the trace itself says where bytes are missing.
void TraceFile::write(Output &output, Text &text)
{
    if (output.pendingNotice)
        text.text.prepend('\n' + TraceFormat::event(TraceFormat::now(),
                                                    QStringLiteral("trace left out %1 bytes: %2")
                                                        .arg(output.untraced)
                                                        .arg(output.failure)));
    QString why;
    if (OutputFile::write(output.handle, text.text, &why)) {
        output.pendingNotice = false;
        if (!output.isStandardError)
            OutputFile::letGo(output.handle, &output.streamed);
        return;
    }
    if (output.failure.isEmpty())
        EventLog::write(EventLog::Kind::Warning,
                        QStringLiteral("trace %1: cannot write it: %2; what crosses meanwhile is "
                                       "not traced")
                            .arg(output.path, why));
    output.failure = why;
    output.pendingNotice = true;
    output.untraced += text.bytes;
}

void TraceFile::addLines(QByteArray *text, const Entry &entry)
{
    if (entry.isEvent)
        text->append(TraceFormat::event(entry.time, entry.text));
    else
        TraceFormat::appendChunk(text, entry.time, entry.direction, entry.bytes);
}
