#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include <QByteArray>
#include <QString>

// The files that the log and the trace are written to, as the system opens and writes them: the
// name's bytes as given, and nothing on the way that could wait for a reader.
namespace OutputFile {

constexpr qintptr InvalidHandle = -1;

// Who may read a file that is made: its owner alone, for what holds the bytes that crossed,
// passwords typed on a console among them; or anyone, as the umask lets.
enum class Readers { Owner, Anyone };

// Opened for writing, made if it is not there, at its end or emptied. A FIFO that no program
// reads is refused at once, rather than waited for. InvalidHandle with why in error.
qintptr open(const QString &path, bool append, Readers readers, QString *error);
// Standard error as it was given, left open at the end.
qintptr standardError();
// Writes the bytes whole, however long that takes; false with why in error when the file took
// only part of them, such as a full disk's.
bool write(qintptr handle, const QByteArray &bytes, QString *error = nullptr);
void close(qintptr handle);

// How much of a growing file has been handed to the disk, and let go of from memory.
struct Streamed
{
    qint64 sent = 0;
    qint64 dropped = 0;
};
// For a file written once and seldom read back while it grows, such as a trace of gigabytes:
// what it took a while ago is sent to the disk and dropped from memory, so that it does not
// crowd the system's other files out, and its next writes take the pages just freed rather than
// memory never used. Does nothing where the handle is no file, or the system has no such hint.
void letGo(qintptr handle, Streamed *streamed);
// The end of line of the system's own text files.
QByteArray lineEnd();

} // namespace OutputFile

#endif // OUTPUTFILE_H
