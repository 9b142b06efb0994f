#include "serialport.h"

#include "devicecheck.h"
#include "linecontrolvalues.h"
#include "linelosses.h"
#include "linerate.h"
#include "linesettings.h"
#include "serialplatform.h"
#include "systemtext.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>

#include <utility>

SerialPort::SerialPort(const QString &name, const PortSettings &settings, QueryMode mode,
                       QObject *parent)
    : DeviceEnd(parent)
    , portName(name)
    , settings(settings)
    , port(new QSerialPort(this))
    , breakTimer(new QTimer(this))
    , linesTimer(new QTimer(this))
{
    linesTimer->setInterval(LinesPollMs);
    connect(linesTimer, &QTimer::timeout, this, &SerialPort::readModemLines);
    breakTimer->setSingleShot(true);
    // A coarse timer may end the break early; a device that asks for at least so long would not
    // take it.
    breakTimer->setTimerType(Qt::PreciseTimer);
    connect(breakTimer, &QTimer::timeout, this, &SerialPort::endBreak);
    // Queued: QtSerialPort reports errors from inside its socket notifiers,
    // which closing the port deletes.
    connect(port, &QSerialPort::errorOccurred, this, &SerialPort::closeIfDeviceLost,
            Qt::QueuedConnection);
    connect(port, &QSerialPort::readyRead, this, &SerialPort::warnOfLineLosses);
    if (mode == EventDriven) {
        connect(port, &QSerialPort::readyRead, this, &SerialPort::readyRead);
        connect(port, &QSerialPort::bytesWritten, this, &SerialPort::bytesWritten);
    }
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(OpenMode mode)
{
    if (isOpen())
        return false;
    const QString device = SerialPlatform::deviceFile(systemLocation(portName));
    if (!claim(device, mode))
        return false;
    applySettings();
    applyModemLines();
    port->setReadBufferSize(ReadBufferSize);
    overflowing = false;
    losing = false;
    lineLosses = LineLosses::count(qintptr(port->handle()));
    linesRefused = false;
    readModemLines();
    keepLineAtOpen();
    reason.clear();
    return QIODevice::open(mode | Unbuffered);
}

// Refused whenever another program holds the device, in whichever way it took it, and held
// against all of them once open.
bool SerialPort::claim(const QString &device, OpenMode mode)
{
    if (!SystemText::isUtf8(device))
        return refuse(QStringLiteral("the serial library takes only paths that are UTF-8 "
                                     "text: give a link to the device"));
    const DeviceCheck check(device);
    for (const QString &notice : check.notices())
        warn(QStringLiteral("%1: %2").arg(device, notice));
    if (check.isRefused())
        return refuse(check.refusal());
    // With DTR kept low, the close leaves the lines as they were set instead of hanging up.
    if (settings.DataTerminalReady == LINE_OFF)
        SerialPlatform::keepLinesAtClose(device);
    port->setPortName(device);
    // QtSerialPort keeps its own buffers and refuses Unbuffered; this device
    // adds no second buffer above them.
    if (!port->open(mode & ReadWrite)) {
        const QString why = SerialPlatform::openFailure(device);
        return refuse(why.isEmpty() ? port->errorString() : why);
    }
    const QString holder = SerialPlatform::lockDevice(qintptr(port->handle()), device);
    if (holder.isEmpty())
        return true;
    port->close();
    return refuse(holder);
}

// Told by whoever opened the port, once, with what it does next: the port itself says nothing.
bool SerialPort::refuse(const QString &why)
{
    reason = why;
    return false;
}

void SerialPort::close()
{
    if (breakTimer->isActive()) {
        breakTimer->stop();
        endBreak();
    }
    if (port->isOpen()) {
        drainOutput();
        port->close();
    }
    readModemLines();
    QIODevice::close();
}

// QtSerialPort's close throws away what the device has not taken. A local device takes it at its
// line rate, so a short wait hands over the whole queue at fast rates; a device that takes
// nothing must not hold the window, so what is left after that is dropped, and said so.
// What the device sends meanwhile is read and dropped as it comes: left in the read buffer, it
// would fill it, and QtSerialPort stops waiting as soon as its read buffer is full.
void SerialPort::drainOutput()
{
    port->setReadBufferSize(0);
    qint64 received = port->readAll().size();
    QElapsedTimer clock;
    clock.start();
    while (port->bytesToWrite() > 0 && !clock.hasExpired(DrainLimitMs)) {
        const bool wrote = port->waitForBytesWritten(int(DrainLimitMs - clock.elapsed()));
        received += port->readAll().size();
        if (!wrote)
            break;
    }
    const qint64 left = port->bytesToWrite();
    if (left > 0)
        warn(QStringLiteral("%1 bytes the device had not taken were dropped at close").arg(left));
    if (received > 0)
        warn(QStringLiteral("%1 bytes the device sent while the port was closing were dropped")
                 .arg(received));
}

bool SerialPort::flush()
{
    return port->isOpen() && port->flush();
}

qint64 SerialPort::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + (port->isOpen() ? port->bytesAvailable() : 0);
}

qint64 SerialPort::bytesToWrite() const
{
    return port->isOpen() ? port->bytesToWrite() + heldInBreak.size() : 0;
}

qint64 SerialPort::writeRoom() const
{
    return port->isOpen() ? qMax<qint64>(0, WriteCapacity - bytesToWrite()) : WriteCapacity;
}

QString SerialPort::systemLocation(const QString &portName)
{
    return SerialPlatform::systemLocation(portName);
}

void SerialPort::setDeviceDirectory(const QString &directory)
{
    SerialPlatform::setDeviceDirectory(directory);
}

qint64 SerialPort::readData(char *data, qint64 maxSize)
{
    return port->isOpen() ? port->read(data, maxSize) : 0;
}

// A UART without flow control overruns when it is not read in time; the driver counts what it
// lost. Said once for each episode, which ends when bytes arrive with no new losses.
// A device that kept no count when it was opened (pseudo-terminals, most USB adapters) is not
// asked again at every arrival.
void SerialPort::warnOfLineLosses()
{
    if (lineLosses < 0)
        return;
    const qint64 count = LineLosses::count(qintptr(port->handle()));
    if (count < 0)
        return;
    const qint64 lost = count - lineLosses;
    lineLosses = count;
    lostTotal += qMax<qint64>(0, lost);
    if (lost > 0 && !losing)
        warn(QStringLiteral("the line lost %1 bytes (overrun): the device sent faster than it "
                            "was read")
                 .arg(lost));
    losing = lost > 0;
}

qint64 SerialPort::writeData(const char *data, qint64 size)
{
    // The device went away while open: its bytes are dropped quietly.
    if (!port->isOpen())
        return -1;
    const qint64 accepted = acceptedSize(size);
    if (accepted <= 0)
        return 0;
    if (breakTimer->isActive()) {
        heldInBreak.append(data, accepted);
        return accepted;
    }
    return writeInOrder(data, accepted);
}

// QtSerialPort's write only queues, and the bytes leave a turn of the event loop later. With
// nothing queued before them they go to the driver at once, and only what it does not take waits
// in QtSerialPort's queue, so that the order stays and the queue still slows the pipe.
qint64 SerialPort::writeInOrder(const char *data, qint64 size)
{
    const qint64 sent = port->bytesToWrite() == 0
                            ? SerialPlatform::writeAtOnce(qintptr(port->handle()), data, size)
                            : 0;
    if (sent == size)
        return size;
    const qint64 queued = port->write(data + sent, size - sent);
    return queued < 0 && sent == 0 ? queued : sent + qMax<qint64>(0, queued);
}

// The line is held at once: a break that waited for the device to take what is queued would wait
// on a device that stopped reading, and what it has not taken yet may be cut by the break.
QString SerialPort::sendBreak(int ms)
{
    if (!port->isOpen())
        return QStringLiteral("the device is not open");
    if (!breakTimer->isActive()) {
        const QString why = SerialPlatform::setBreak(*port, true);
        if (!why.isEmpty())
            return why;
    }
    breakTimer->start(ms);
    return QString();
}

bool SerialPort::isInBreak() const
{
    return breakTimer->isActive();
}

void SerialPort::endBreak()
{
    const QByteArray held = std::exchange(heldInBreak, QByteArray());
    if (!port->isOpen())
        return;
    const QString why = SerialPlatform::setBreak(*port, false);
    if (!why.isEmpty())
        warn(QStringLiteral("the break could not be ended (%1)").arg(why));
    if (!held.isEmpty())
        port->write(held);
}

// What the device runs with is read back: a driver may drop a setting and still report success,
// as pseudo-terminals on Linux 6 drop the parity.
void SerialPort::applySettings()
{
    const LineSettings line = LineSettings::from(settings);
    for (const QString &problem : line.problems)
        warn(problem);
    warnIfRefused(refusal(port->setBaudRate(line.baudRate)), "baud rate");
    const QStringList refusals = {
        refusal(port->setDataBits(line.dataBits)), refusal(port->setParity(line.parity)),
        refusal(port->setStopBits(line.stopBits)), refusal(port->setFlowControl(line.flowControl))};
    running = line;
    running.problems.clear();
    running.baudRate = rateInForce(line.baudRate);
    warnOfDifferences(line, refusals);
}

// Each setting that the device does not run with is said once, with why where it refused it; one
// refused but in force all the same needs no word.
void SerialPort::warnOfDifferences(const LineSettings &chosen, const QStringList &refusals)
{
    static const char *const names[] = {"data bits", "parity", "stop bits", "flow control"};
    if (!SerialPlatform::readLine(qintptr(port->handle()), &running)) {
        for (int setting = 0; setting < refusals.size(); ++setting)
            warnIfRefused(refusals[setting], names[setting]);
        return;
    }
    const QStringList differences = chosen.differencesFrom(running);
    for (int setting = 0; setting < differences.size(); ++setting) {
        if (differences[setting].isEmpty())
            continue;
        const QString refused = refusals.value(setting);
        warn(refused.isEmpty() ? differences[setting]
                               : QStringLiteral("%1; it refused the setting (%2)")
                                     .arg(differences[setting], refused));
    }
}

// Set as soon as the port is open: the open itself raises both lines on most systems. A device
// without modem lines (a pseudo-terminal, some USB CDC devices) refuses them all alike, and is
// told once.
void SerialPort::applyModemLines()
{
    const struct
    {
        qint32 state;
        const char *name;
        bool (QSerialPort::*set)(bool);
    } lines[] = {{settings.DataTerminalReady, "DTR", &QSerialPort::setDataTerminalReady},
                 {settings.RequestToSend, "RTS", &QSerialPort::setRequestToSend}};
    QStringList refused;
    for (const auto &line : lines) {
        const bool on = line.state == LINE_ON;
        if (line.state != LINE_AS_OPENED && !(port->*line.set)(on))
            refused << QStringLiteral("%1 %2").arg(QLatin1String(line.name), on ? "on" : "off");
    }
    if (!refused.isEmpty())
        warn(QStringLiteral("the device refused %1 (%2), as one without modem lines does; the "
                            "port opens without them")
                 .arg(refused.join(QStringLiteral(" and ")), port->errorString()));
}

void SerialPort::warnIfRefused(const QString &refusal, const char *setting)
{
    if (!refusal.isEmpty())
        warn(QStringLiteral("the device refused the %1 (%2); the port opens without it")
                 .arg(QLatin1String(setting), refusal));
}

QString SerialPort::refusal(bool applied) const
{
    return applied ? QString() : port->errorString();
}

// A driver may run another rate than the one set and still report success.
qint32 SerialPort::rateInForce(qint32 chosen)
{
    const double actual = LineRate::of(qintptr(port->handle()), chosen);
    if (!LineRate::differs(actual, chosen))
        return chosen;
    warn(QStringLiteral("the device runs at %1 baud, not the chosen %2")
             .arg(qRound(actual))
             .arg(chosen));
    return qRound(actual);
}

void SerialPort::closeIfDeviceLost(QSerialPort::SerialPortError error)
{
    if (!port->isOpen() || !SerialPlatform::deviceGone(*port, error))
        return;
    port->close();
    emit deviceLost();
}

qint64 SerialPort::acceptedSize(qint64 size)
{
    const qint64 waiting = bytesToWrite();
    // Once the device has caught up, the next overflow is a new episode.
    if (waiting == 0)
        overflowing = false;
    const qint64 accepted = qMin(size, qMax<qint64>(0, WriteCapacity - waiting));
    if (accepted < size && !overflowing) {
        overflowing = true;
        warn(QStringLiteral("the device does not keep up; bytes beyond %1 waiting are dropped")
                 .arg(WriteCapacity));
    }
    return accepted;
}

void SerialPort::warn(const QString &message) const
{
    qWarning().noquote() << SystemText::printable(
        QStringLiteral("Serial port %1: %2").arg(portName, message));
}

bool SerialPort::setOutputLine(ModemLine line, bool on)
{
    if (!port->isOpen() || (line != DTR && line != RTS))
        return false;
    const bool set = line == DTR ? port->setDataTerminalReady(on) : port->setRequestToSend(on);
    readModemLines();
    return set;
}

void SerialPort::watchModemLines(bool on)
{
    if (on)
        linesTimer->start();
    else
        linesTimer->stop();
}

// A device without modem lines (a pseudo-terminal) refuses the query: it tells none, and is not
// asked again until it is opened anew.
void SerialPort::readModemLines()
{
    const int knownBefore = std::exchange(linesKnown, 0);
    const int before = std::exchange(lines, 0);
    if (port->isOpen() && !linesRefused) {
        port->clearError();
        const QSerialPort::PinoutSignals pins = port->pinoutSignals();
        linesRefused = port->error() != QSerialPort::NoError;
        const std::pair<QSerialPort::PinoutSignal, ModemLine> named[] = {
            {QSerialPort::ClearToSendSignal, CTS},       {QSerialPort::DataSetReadySignal, DSR},
            {QSerialPort::DataCarrierDetectSignal, DCD}, {QSerialPort::RingIndicatorSignal, RI},
            {QSerialPort::DataTerminalReadySignal, DTR}, {QSerialPort::RequestToSendSignal, RTS}};
        for (const auto &[pin, line] : named) {
            linesKnown |= linesRefused ? 0 : line;
            lines |= !linesRefused && pins.testFlag(pin) ? line : 0;
        }
    }
    if (lines != before || linesKnown != knownBefore)
        emit modemLinesChanged();
}

// The open itself raises DTR and RTS on most systems.
void SerialPort::keepLineAtOpen()
{
    atOpen = running;
    outputsSet = DTR | RTS;
    if (settings.DataTerminalReady == LINE_OFF)
        outputsSet &= ~DTR;
    if (settings.RequestToSend == LINE_OFF)
        outputsSet &= ~RTS;
    if ((linesKnown & (DTR | RTS)) == (DTR | RTS))
        outputsSet = lines & (DTR | RTS);
    outputsAtOpen = outputsSet;
    lineChanged = false;
    heldBreak = false;
}

LineControl SerialPort::applyLine(const LineControl &asked)
{
    using Item = LineControl::Item;
    if (!port->isOpen())
        return LineControl{asked.item, LineControl::Unknown, false};
    if (asked.item == Item::Purge) {
        const bool received =
            asked.value == LineControl::Received || asked.value == LineControl::Both;
        const bool unsent = asked.value == LineControl::Unsent || asked.value == LineControl::Both;
        port->clear(received && unsent ? QSerialPort::AllDirections
                    : received         ? QSerialPort::Input
                                       : QSerialPort::Output);
        return asked;
    }
    const bool applied =
        asked.value != LineControl::Query && asked.value != lineValue(asked.item) && setLine(asked);
    lineChanged = lineChanged || applied;
    return LineControl{asked.item, lineValue(asked.item), applied};
}

bool SerialPort::setLine(const LineControl &asked)
{
    using Item = LineControl::Item;
    LineSettings line = running;
    switch (asked.item) {
    case Item::Rate:
        if (asked.value <= 0 || !port->setBaudRate(asked.value))
            return false;
        running.baudRate = rateInForce(asked.value);
        return true;
    case Item::DataBits:
        if (asked.value < 5 || asked.value > 8 ||
            !port->setDataBits(QSerialPort::DataBits(asked.value)))
            return false;
        line.dataBits = QSerialPort::DataBits(asked.value);
        break;
    case Item::Parity:
        line.parity = LineControlValues::parity(asked.value);
        if (!port->setParity(line.parity))
            return false;
        break;
    case Item::StopBits:
        line.stopBits = LineControlValues::stopBits(asked.value);
        if (!port->setStopBits(line.stopBits))
            return false;
        break;
    case Item::Flow:
        line.flowControl = LineControlValues::flow(asked.value);
        if (!port->setFlowControl(line.flowControl))
            return false;
        break;
    case Item::Dtr:
    case Item::Rts: {
        const ModemLine output = asked.item == Item::Dtr ? DTR : RTS;
        const bool on = asked.value == LineControl::On;
        outputsSet = on ? outputsSet | output : outputsSet & ~output;
        setOutputLine(output, on);
        return true;
    }
    case Item::Break:
        return holdBreak(asked.value == LineControl::On);
    case Item::Purge:
        return false;
    }
    readLineBack(line);
    return true;
}

// Where the driver does not tell, what it was given is what it runs.
void SerialPort::readLineBack(const LineSettings &asked)
{
    LineSettings read = running;
    running = SerialPlatform::readLine(qintptr(port->handle()), &read) ? read : asked;
    running.baudRate = asked.baudRate;
}

// A timed break already on the line is ended by its own timer.
bool SerialPort::holdBreak(bool on)
{
    if (on == heldBreak)
        return false;
    heldBreak = on;
    if (breakTimer->isActive())
        return true;
    const QString why = SerialPlatform::setBreak(*port, on);
    if (!why.isEmpty())
        warn(QStringLiteral("the break could not be %1 (%2)").arg(on ? "set" : "ended", why));
    return why.isEmpty();
}

qint32 SerialPort::lineValue(LineControl::Item item) const
{
    using Item = LineControl::Item;
    const auto onOff = [](bool on) { return on ? LineControl::On : LineControl::Off; };
    const auto output = [&](ModemLine line) {
        return onOff((linesKnown & line) != 0 ? (lines & line) != 0 : (outputsSet & line) != 0);
    };
    switch (item) {
    case Item::Rate:
        return running.baudRate;
    case Item::DataBits:
        return qint32(running.dataBits);
    case Item::Parity:
        return LineControlValues::parity(running.parity);
    case Item::StopBits:
        return LineControlValues::stopBits(running.stopBits);
    case Item::Flow:
        return LineControlValues::flow(running.flowControl);
    case Item::Dtr:
        return output(DTR);
    case Item::Rts:
        return output(RTS);
    case Item::Break:
        return onOff(heldBreak || breakTimer->isActive());
    case Item::Purge:
        break;
    }
    return LineControl::Query;
}

bool SerialPort::restoreLine()
{
    using Item = LineControl::Item;
    if (!port->isOpen() || !std::exchange(lineChanged, false))
        return false;
    const auto onOff = [](bool on) { return on ? LineControl::On : LineControl::Off; };
    const LineControl start[] = {{Item::Break, LineControl::Off},
                                 {Item::Rate, atOpen.baudRate},
                                 {Item::DataBits, qint32(atOpen.dataBits)},
                                 {Item::Parity, LineControlValues::parity(atOpen.parity)},
                                 {Item::StopBits, LineControlValues::stopBits(atOpen.stopBits)},
                                 {Item::Flow, LineControlValues::flow(atOpen.flowControl)},
                                 {Item::Dtr, onOff((outputsAtOpen & DTR) != 0)},
                                 {Item::Rts, onOff((outputsAtOpen & RTS) != 0)}};
    for (const LineControl &setting : start)
        applyLine(setting);
    lineChanged = false;
    return true;
}
