#include "pipesocket.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const QString PipeName = QStringLiteral("\\\\.\\pipe\\com_1");

// Looked up on every attempt: the temporary directory can change while the program runs.
PipePlatform::PipeTarget pipeTarget()
{
    PipePlatform::PipeTarget target;
    target.pipeName = PipeName.toStdU16String();
    target.tempDirectory = QFile::encodeName(QDir::tempPath()).toStdString();
    return target;
}

// A server that disconnects its instance leaves the client with "not connected" rather than
// "broken": either way nothing more will come, and a link left Connected would never recover.
bool pipeIsGone(std::uint32_t error)
{
    return error == PipePlatform::ErrorBrokenPipe || error == PipePlatform::ErrorPipeNotConnected;
}

} // namespace

PipeSocket::PipeSocket(QObject *parent)
    : QObject(parent)
    , pipeHandle(PipePlatform::InvalidHandle)
    , pollTimer(new QTimer(this))
    , linkState(Disconnected)
    , bytesPeeked(0)
    , bytesRead(0)
{
    pollTimer->setInterval(PollIntervalMs);
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(readpipeslot()));
    std::memset(readBuffer, 0, sizeof readBuffer);
}

// Closing here lets the server see the client go as soon as the link goes, not when the
// process ends.
PipeSocket::~PipeSocket()
{
    close();
}

bool PipeSocket::open()
{
    if (linkState == Connected)
        return true;
    linkState = Connecting;
    PipePlatform::PipeTarget target = pipeTarget();
    if (PipePlatform::waitNamedPipe(target, WaitTimeoutMs)) {
        pipeHandle = PipePlatform::createFile(target);
        if (pipeHandle != PipePlatform::InvalidHandle &&
            PipePlatform::setByteReadMode(pipeHandle)) {
            linkState = Connected;
            pollTimer->start();
            return true;
        }
    }
    if (pipeHandle != PipePlatform::InvalidHandle)
        PipePlatform::closeHandle(pipeHandle);
    pipeHandle = PipePlatform::InvalidHandle;
    linkState = Disconnected;
    return false;
}

// The server gets what it takes at once and no more: a server that stopped reading would
// otherwise hold the click, and the window with it.
void PipeSocket::close()
{
    if (pipeHandle == PipePlatform::InvalidHandle)
        return;
    linkState = Disconnecting;
    pollTimer->stop();
    sendPending();
    if (!pending.isEmpty())
        warn(QStringLiteral("%1 bytes the server had not taken were dropped at close")
                 .arg(pending.size()));
    pending.clear();
    overflowing = false;
    PipePlatform::closeHandle(pipeHandle);
    pipeHandle = PipePlatform::InvalidHandle;
    linkState = Disconnected;
}

// Returns how many bytes are on their way: taken by the server or waiting here. A pipe that
// takes nothing at all any more gets nothing queued; the next poll finds out why.
qint32 PipeSocket::write(QByteArray data)
{
    if (pipeHandle == PipePlatform::InvalidHandle)
        return 0;
    sendPending();
    qsizetype taken = 0;
    // Nothing may overtake what is already waiting.
    if (pending.isEmpty() && !sendNow(data.constData(), data.size(), &taken))
        return qint32(taken);
    const qsizetype rest = data.size() - taken;
    const qsizetype kept = std::min(rest, WriteCapacity - pending.size());
    pending.append(data.constData() + taken, kept);
    if (kept < rest && !overflowing) {
        overflowing = true;
        warn(QStringLiteral("the server does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(WriteCapacity));
    }
    return qint32(std::min<qsizetype>(taken + kept, std::numeric_limits<qint32>::max()));
}

bool PipeSocket::sendNow(const char *data, qsizetype size, qsizetype *taken)
{
    const auto chunk = static_cast<std::uint32_t>(
        std::min<qsizetype>(size, std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t written = 0;
    const bool ok = PipePlatform::writeFile(pipeHandle, data, chunk, &written);
    *taken = written;
    return ok;
}

void PipeSocket::sendPending()
{
    if (pending.isEmpty())
        return;
    qsizetype taken = 0;
    sendNow(pending.constData(), pending.size(), &taken);
    pending.remove(0, taken);
    // Once the server has caught up, the next overflow is a new episode.
    if (pending.isEmpty())
        overflowing = false;
}

void PipeSocket::readpipeslot()
{
    if (pipeHandle == PipePlatform::InvalidHandle)
        return;
    sendPending();
    // A failed peek must not leave the last tick's count behind: the read below would then ask
    // for bytes that are not there.
    bytesPeeked = 0;
    if (!PipePlatform::peekNamedPipe(pipeHandle, readBuffer, ReadBufferSize, &bytesPeeked)) {
        // A server that goes away while nothing is waiting is seen only here.
        if (pipeIsGone(PipePlatform::getLastError()))
            pipeBroken();
        return;
    }
    if (bytesPeeked == 0)
        return;
    bytesRead = 0;
    const bool readOk = PipePlatform::readFile(
        pipeHandle, readBuffer, std::min<quint32>(bytesPeeked, ReadBufferSize), &bytesRead);
    if (readOk || PipePlatform::getLastError() == PipePlatform::ErrorMoreData) {
        emit readyRead(QByteArray(readBuffer, static_cast<qsizetype>(bytesRead)));
        return;
    }
    if (pipeIsGone(PipePlatform::getLastError()))
        pipeBroken();
}

void PipeSocket::pipeBroken()
{
    close();
    emit PipeSocket_PipeBrokenSign();
}

void PipeSocket::warn(const QString &message) const
{
    qWarning().noquote() << QStringLiteral("Pipe %1: %2").arg(PipeName, message);
}
