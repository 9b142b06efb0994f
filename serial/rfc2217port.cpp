/*
 * Speaks telnet with COM-PORT-OPTION over NetDevice's connection, so that the server sets the
 * serial line and tells what it set. begin() starts the negotiation, receive() notices whether the
 * option was agreed or refused, and sendSettings() asks for the settings; finishSettings() makes
 * the device ready once they are answered or answerTimer runs out. Without the option the bytes
 * pass as plain telnet. Answers, line errors, modem state and suspend requests all come through
 * answered() and take(). A break and a server's suspend can overlap, so inBreak and heldByServer
 * are kept apart and combined when the hold changes.
 */
#include "rfc2217port.h"
#include "comportoption.h"

#include <QTimer>
#include <QtEndian>

#include <utility>

namespace {

using namespace ComPortOption;

// The position plus one is the value on the wire, both in sendSettings() and in take():
// EvenParity, at index 2, goes out as 3 and an answer of 3 is read back as EvenParity. Another
// order would ask for the wrong parity.
const QList<QSerialPort::Parity> Parities = {QSerialPort::NoParity, QSerialPort::OddParity,
                                             QSerialPort::EvenParity, QSerialPort::MarkParity,
                                             QSerialPort::SpaceParity};

quint8 stopSize(QSerialPort::StopBits stopBits)
{
    // On the wire two stop bits are 2 and one and a half are 3, so the values do not rise with the
    // length.
    return stopBits == QSerialPort::TwoStop ? 2 : stopBits == QSerialPort::OneAndHalfStop ? 3 : 1;
}

quint8 flowValue(QSerialPort::FlowControl flow)
{
    return flow == QSerialPort::HardwareControl   ? FlowHardware
           : flow == QSerialPort::SoftwareControl ? FlowXonXoff
                                                  : FlowNone;
}

QByteArray controlValue(quint8 value)
{
    return QByteArray(1, char(SetControl)) + char(value);
}

// "SET-BAUDRATE", and what a missing answer leaves open.
struct SettingWords
{
    const char *command;
    const char *unknown;
};

SettingWords wordsFor(int setting)
{
    // Indexed by the number of a Setting, so each entry must stand at its enumerator's place.
    static const SettingWords words[] = {
        {"SET-BAUDRATE", "the device may run another rate"},
        {"SET-DATASIZE", "the device may run other data bits"},
        {"SET-PARITY", "the device may run another parity"},
        {"SET-STOPSIZE", "the device may run other stop bits"},
        {"SET-CONTROL for the flow control", "the device may run another flow control"},
        {"SET-CONTROL for DTR", "DTR may not be as chosen"},
        {"SET-CONTROL for RTS", "RTS may not be as chosen"}};
    return words[setting];
}

} // namespace

Rfc2217Port::Rfc2217Port(const NetAddress &address, const PortSettings &settings, QObject *parent)
    : NetDevice(address, settings, parent)
    , answerTimer(new QTimer(this))
    , breakTimer(new QTimer(this))
    , suspendTimer(new QTimer(this))
{
    for (QTimer *timer : {answerTimer, breakTimer, suspendTimer})
        timer->setSingleShot(true);
    // A coarse timer may be off by about 5 percent, which would change the length of the break.
    breakTimer->setTimerType(Qt::PreciseTimer);
    connect(answerTimer, &QTimer::timeout, this, &Rfc2217Port::boundPassed);
    connect(breakTimer, &QTimer::timeout, this, &Rfc2217Port::endBreak);
    connect(suspendTimer, &QTimer::timeout, this, [this] {
        sayOnce(QStringLiteral("the server has held back what goes to the device for %1 s "
                               "(FLOWCONTROL-SUSPEND without RESUME): the pipe is slowed until "
                               "it resumes")
                    .arg(SuspendNoticeMs / 1000),
                &saidSuspend);
    });
}

bool Rfc2217Port::open(OpenMode mode)
{
    // The same object can be opened again, so what the last connection left is cleared before
    // NetDevice::open() starts a new one.
    codec = TelnetCodec();
    unanswered.clear();
    settingsSent = plainTelnet = inBreak = heldByServer = breakEnding = lineErrors = false;
    saidBreakQuirk = saidSuspend = false;
    modem = 0;
    return NetDevice::open(mode);
}

void Rfc2217Port::close()
{
    // Stopped before the connection goes, so that no timeout acts on a closed device.
    for (QTimer *timer : {answerTimer, breakTimer, suspendTimer})
        timer->stop();
    NetDevice::close();
}

void Rfc2217Port::begin()
{
    sendControl(codec.start());
    // Bounds the wait for the option alone. sendSettings() starts the timer anew, so it can take
    // about two limits from the connection until the device is ready.
    answerTimer->start(AnswerLimitMs);
}

QByteArray Rfc2217Port::encode(const char *data, qint64 size) const
{
    return TelnetCodec::encodeData(data, size);
}

void Rfc2217Port::receive(const QByteArray &bytes, QByteArray *data)
{
    QByteArray reply;
    const QList<TelnetCodec::Piece> pieces = codec.decode(bytes, &reply);
    // Queued ahead of the settings that may be sent below, so the server reads the reply to its
    // negotiation first.
    if (!reply.isEmpty())
        sendControl(reply);
    for (const TelnetCodec::Piece &piece : pieces) {
        if (piece.kind == TelnetCodec::Piece::Data)
            data->append(piece.bytes);
        else if (piece.kind == TelnetCodec::Piece::Subnegotiation &&
                 piece.code == TelnetCodec::ComPort && !piece.bytes.isEmpty())
            answered(quint8(piece.bytes.at(0)), piece.bytes.mid(1));
    }
    // Looked at after the pieces, when the codec has seen all the bytes. A refusal does not wait
    // for the timer: boundPassed() goes on as plain telnet at once.
    if (!settingsSent && codec.isComPortAgreed())
        sendSettings();
    else if (!settingsSent && !plainTelnet && codec.isComPortRefused())
        boundPassed();
}

void Rfc2217Port::sendSettings()
{
    settingsSent = true;
    QByteArray rate(4, Qt::Uninitialized);
    // Four bytes, the highest first: 9600 goes out as 00 00 25 80 in hexadecimal.
    qToBigEndian<quint32>(quint32(chosen.baudRate), rate.data());
    askFor(Setting::Rate, SetBaudRate, rate);
    askFor(Setting::DataBits, SetDataSize, QByteArray(1, char(chosen.dataBits)));
    askFor(Setting::Parity, SetParity, QByteArray(1, char(Parities.indexOf(chosen.parity) + 1)));
    askFor(Setting::StopBits, SetStopSize, QByteArray(1, char(stopSize(chosen.stopBits))));
    askFor(Setting::Flow, SetControl, QByteArray(1, char(flowValue(chosen.flowControl))));
    // A line left as opened is not asked for, so no answer to it is awaited or missed.
    if (settings.DataTerminalReady != LINE_AS_OPENED)
        askFor(Setting::Dtr, SetControl,
               QByteArray(1, char(settings.DataTerminalReady == LINE_ON ? DtrOn : DtrOff)));
    if (settings.RequestToSend != LINE_AS_OPENED)
        askFor(Setting::Rts, SetControl,
               QByteArray(1, char(settings.RequestToSend == LINE_ON ? RtsOn : RtsOff)));
    answerTimer->start(AnswerLimitMs);
}

void Rfc2217Port::askFor(Setting setting, quint8 command, const QByteArray &value)
{
    // Kept by Setting and not by command, because the flow control, DTR and RTS share SetControl.
    unanswered.insert(int(setting));
    sendControl(TelnetCodec::subnegotiation(TelnetCodec::ComPort, char(command) + value));
}

void Rfc2217Port::answered(quint8 command, const QByteArray &value)
{
    // The server's commands are the client's plus an offset, in RFC 2217 100: 101 answers command
    // 1. Anything at or below the offset is no answer and is ignored.
    if (command <= ServerOffset)
        return;
    take(command - ServerOffset, value);
    // Notifications pass here too, and answers may come late; isReady() keeps them from finishing
    // the settings a second time.
    if (settingsSent && unanswered.isEmpty() && !isReady())
        finishSettings();
}

// The server answers with what it set, which is what the device runs with.
void Rfc2217Port::take(quint8 command, const QByteArray &value)
{
    // An empty value reads as 0, which the range checks for data bits, parity and stop bits below
    // turn away.
    const quint8 first = value.isEmpty() ? 0 : quint8(value.at(0));
    switch (command) {
    case SetBaudRate:
        unanswered.remove(int(Setting::Rate));
        if (value.size() == 4)
            running.baudRate = qint32(qFromBigEndian<quint32>(value.constData()));
        else
            warn(QStringLiteral("the server answered SET-BAUDRATE with %1 bytes, not 4: the rate "
                                "the device runs is not known")
                     .arg(value.size()));
        return;
    case SetDataSize:
        // Any answer settles the question, even one out of range: a 9 is not waited on further,
        // and running keeps the data bits it had.
        unanswered.remove(int(Setting::DataBits));
        if (first >= 5 && first <= 8)
            running.dataBits = QSerialPort::DataBits(first);
        return;
    case SetParity:
        unanswered.remove(int(Setting::Parity));
        if (first >= 1 && first <= Parities.size())
            running.parity = Parities.at(first - 1);
        return;
    case SetStopSize:
        unanswered.remove(int(Setting::StopBits));
        if (first >= 1 && first <= 3)
            running.stopBits = first == 1   ? QSerialPort::OneStop
                               : first == 2 ? QSerialPort::TwoStop
                                            : QSerialPort::OneAndHalfStop;
        return;
    case SetControl:
        return controlAnswered(first);
    case NotifyLineState:
        return lineStateTold(first);
    case NotifyModemState:
        modem = first;
        return;
    case FlowControlSuspend:
        return suspended(true);
    case FlowControlResume:
        return suspended(false);
    default:
        return;
    }
}

void Rfc2217Port::controlAnswered(quint8 value)
{
    if (value >= FlowNone && value <= FlowHardware) {
        unanswered.remove(int(Setting::Flow));
        running.flowControl = value == FlowHardware  ? QSerialPort::HardwareControl
                              : value == FlowXonXoff ? QSerialPort::SoftwareControl
                                                     : QSerialPort::NoFlowControl;
    } else if (value >= DtrOn - 1 && value <= DtrOff) {
        // RFC 2217 puts the query for the line's state just below DtrOn, and that value counts as
        // an answer as well. Only the fact of an answer is noted, not the state; RTS is treated
        // alike.
        unanswered.remove(int(Setting::Dtr));
    } else if (value >= RtsOn - 1 && value <= RtsOff) {
        unanswered.remove(int(Setting::Rts));
    } else if (value == BreakOn && std::exchange(breakEnding, false)) {
        // breakEnding is true from endBreak() until an answer clears it, so a BREAK ON that
        // arrives before then is taken as the plain answer to sendBreak().
        sayOnce(QStringLiteral("the server answered BREAK OFF as BREAK ON, as ser2net 4.3 does; "
                               "the break was ended all the same"),
                &saidBreakQuirk);
    } else if (value == BreakOff) {
        breakEnding = false;
    }
}

// Each report of errors is counted once; the first of a run of them is said.
void Rfc2217Port::lineStateTold(quint8 state)
{
    const quint8 errors = state & LineErrors;
    if (errors != 0) {
        ++lost;
        if (!lineErrors) {
            QStringList kinds;
            const struct
            {
                quint8 bit;
                const char *word;
            } names[] = {{0x02, "overrun"}, {0x04, "parity"}, {0x08, "framing"}, {0x10, "break"}};
            for (const auto &name : names) {
                // Several bits may be set at once: 0x0a gives "overrun, framing".
                if (errors & name.bit)
                    kinds << QLatin1String(name.word);
            }
            warn(QStringLiteral("the server reports line errors (%1): bytes may have been lost")
                     .arg(kinds.join(QStringLiteral(", "))));
        }
    }
    // A report without errors ends the run. Error, error, none, error adds 3 to lost and warns
    // twice.
    lineErrors = errors != 0;
}

void Rfc2217Port::suspended(bool on)
{
    heldByServer = on;
    // A resume during a break must not let data out, so the hold stays until endBreak(). Only the
    // server's suspend takes the room away; a break leaves callers free to queue.
    setHeld(on || inBreak, on);
    // A repeated suspend does not restart a running timer, so the notice counts from the first
    // one.
    if (on && !suspendTimer->isActive())
        suspendTimer->start(SuspendNoticeMs);
    else if (!on)
        suspendTimer->stop();
}

void Rfc2217Port::boundPassed()
{
    // After a refusal the timer still runs and ends here, with the device long ready.
    if (isReady())
        return;
    if (settingsSent)
        return finishSettings();
    // sendBreak() refuses on this flag, since a break needs the option.
    plainTelnet = true;
    warn(QStringLiteral("the server does not offer COM-PORT-OPTION (RFC 2217): the device's "
                        "bytes pass as plain telnet, with the settings the server gives it"));
    becomeReady();
}

// Only the answers that came are in force; what did not come is said, and not waited on.
void Rfc2217Port::finishSettings()
{
    // The last answer may have led here before the timer ran out.
    answerTimer->stop();
    // Runs in the order of wordsFor(), with Rts as the last setting. Those not asked for are not
    // in unanswered and so cause no warning.
    for (int setting = 0; setting <= int(Setting::Rts); ++setting) {
        if (!unanswered.contains(setting))
            continue;
        const SettingWords words = wordsFor(setting);
        warn(QStringLiteral("the server did not answer %1 within %2 s: %3")
                 .arg(QLatin1String(words.command))
                 .arg(AnswerLimitMs / 1000)
                 .arg(QLatin1String(words.unknown)));
    }
    // A setting without an answer still has its chosen value in running, so it is told above and
    // does not appear here as a difference.
    if (running.baudRate != chosen.baudRate)
        warn(QStringLiteral("the device runs at %1 baud, not the chosen %2")
                 .arg(running.baudRate)
                 .arg(chosen.baudRate));
    for (const QString &difference : chosen.differencesFrom(running)) {
        if (!difference.isEmpty())
            warn(difference);
    }
    becomeReady();
}

QString Rfc2217Port::sendBreak(int ms)
{
    if (!isReady())
        return QStringLiteral("the device is not open");
    if (plainTelnet)
        return QStringLiteral("the server does not offer COM-PORT-OPTION (RFC 2217), which a "
                              "break needs");
    if (!inBreak) {
        inBreak = true;
        // Held before BREAK ON is queued, so waiting data does not follow it onto the line; a
        // chunk already in wire still goes out ahead of it.
        setHeld(true);
        sendControl(TelnetCodec::subnegotiation(TelnetCodec::ComPort, controlValue(BreakOn)));
    }
    // A second call during a break prolongs it without another BREAK ON: 250 ms asked for again
    // after 100 ms end 350 ms after the first call.
    breakTimer->start(ms);
    return QString();
}

void Rfc2217Port::endBreak()
{
    inBreak = false;
    breakEnding = true;
    // Sent before the hold is lifted, so the data follows the end of the break. If the server has
    // suspended meanwhile, the hold stays, now without room.
    sendControl(TelnetCodec::subnegotiation(TelnetCodec::ComPort, controlValue(BreakOff)));
    setHeld(heldByServer, heldByServer);
}

void Rfc2217Port::sayOnce(const QString &message, bool *said)
{
    // The flag is set by the first call and cleared in open(), so the message comes once for each
    // opening.
    if (std::exchange(*said, true))
        return;
    warn(message);
}
