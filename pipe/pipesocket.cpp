#include "pipesocket.h"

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

void PipeSocket::close()
{
    if (pipeHandle == PipePlatform::InvalidHandle)
        return;
    linkState = Disconnecting;
    pollTimer->stop();
    PipePlatform::flushFileBuffers(pipeHandle);
    PipePlatform::closeHandle(pipeHandle);
    pipeHandle = PipePlatform::InvalidHandle;
    linkState = Disconnected;
}

qint32 PipeSocket::write(QByteArray data)
{
    if (pipeHandle == PipePlatform::InvalidHandle)
        return 0;
    // The poll timer is left running: no tick can come while this call blocks, and restarting
    // it here would let a serial side that writes every poll hold back every tick for good,
    // the pipe's bytes and the news of a broken pipe with them.
    // The count written comes back as a qint32, so a larger array is written only that far.
    const auto size = static_cast<std::uint32_t>(
        std::min<qsizetype>(data.size(), std::numeric_limits<qint32>::max()));
    std::uint32_t written = 0;
    PipePlatform::writeFile(pipeHandle, data.constData(), size, &written);
    return static_cast<qint32>(written);
}

void PipeSocket::readpipeslot()
{
    if (pipeHandle == PipePlatform::InvalidHandle)
        return;
    // A failed peek must not leave the last tick's count behind: the read below would then wait
    // for bytes that are not there, and the whole window with it.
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
