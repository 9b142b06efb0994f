#include "rfc2217servechannel.h"
#include "comportoption.h"
#include "tcpservechannel.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstring>

using namespace ComPortOption;

namespace {

// SET-CONTROL's values come in runs: a query, then the values of one setting, which are
// LineControl's counted from the query.
struct ControlRun
{
    quint8 query;
    quint8 last;
    LineControl::Item item;
};

const ControlRun ControlRuns[] = {{FlowQuery, FlowHardware, LineControl::Item::Flow},
                                  {BreakQuery, BreakOff, LineControl::Item::Break},
                                  {DtrQuery, DtrOff, LineControl::Item::Dtr},
                                  {RtsQuery, RtsOff, LineControl::Item::Rts},
                                  {InboundFlowQuery, InboundFlowHardware, LineControl::Item::Flow}};

quint8 modemStateOf(const DeviceLines &lines)
{
    const struct
    {
        int line;
        quint8 bit;
    } named[] = {{DeviceLines::Cts, Cts},
                 {DeviceLines::Dsr, Dsr},
                 {DeviceLines::Ri, Ri},
                 {DeviceLines::Dcd, Cd}};
    quint8 state = 0;
    for (const auto &line : named)
        state |= (lines.known & lines.on & line.line) != 0 ? line.bit : 0;
    return state;
}

quint8 deltasOf(quint8 before, quint8 now)
{
    const quint8 changed = before ^ now;
    return quint8(((changed & Cts) ? CtsDelta : 0) | ((changed & Dsr) ? DsrDelta : 0) |
                  ((changed & Cd) ? CdDelta : 0) |
                  ((before & Ri) != 0 && (now & Ri) == 0 ? RiTrailingEdge : 0));
}

} // namespace

Rfc2217ServeChannel::Rfc2217ServeChannel(QObject *parent)
    : ServingChannel(parent)
    , inner(new TcpServeChannel(QStringLiteral("rfc2217"), this))
{
    connect(inner, &TcpServeChannel::clientWaiting, this, &Rfc2217ServeChannel::clientWaiting);
    connect(inner, &TcpServeChannel::readable, this, &Rfc2217ServeChannel::readable);
    connect(inner, &TcpServeChannel::writable, this, &Rfc2217ServeChannel::sendWaiting);
}

bool Rfc2217ServeChannel::listen(const QString &url)
{
    return inner->listen(url);
}

void Rfc2217ServeChannel::setAcceptWatched(bool watched)
{
    inner->setAcceptWatched(watched);
}

ServingChannel::Arrival Rfc2217ServeChannel::acceptNext(QString *who)
{
    return inner->acceptNext(who);
}

// Each client is offered the options anew, with RFC 2217's default masks.
void Rfc2217ServeChannel::admitNewcomer()
{
    inner->admitNewcomer();
    codec = TelnetCodec(TelnetCodec::Role::Server);
    out = codec.start();
    suspended = failed = false;
    modemMask = 0xff;
    lineMask = 0;
    modemTold = -1;
    flush();
}

void Rfc2217ServeChannel::refuseNewcomer()
{
    inner->refuseNewcomer();
}

void Rfc2217ServeChannel::closeClient()
{
    out.clear();
    inner->closeClient();
}

qint64 Rfc2217ServeChannel::unreadOfLeftClient() const
{
    return inner->unreadOfLeftClient();
}

void Rfc2217ServeChannel::close()
{
    out.clear();
    inner->close();
}

// Reads on past what holds only telnet commands, so that 0 means that nothing more has come.
qint64 Rfc2217ServeChannel::read(char *data, qint64 maxSize)
{
    if (failed)
        return -1;
    QByteArray raw(maxSize, Qt::Uninitialized);
    QByteArray got;
    while (got.isEmpty()) {
        const qint64 count = inner->read(raw.data(), maxSize);
        if (count <= 0) {
            flush();
            return count;
        }
        take(raw.left(count), &got);
    }
    flush();
    std::memcpy(data, got.constData(), size_t(got.size()));
    return got.size();
}

void Rfc2217ServeChannel::take(const QByteArray &bytes, QByteArray *data)
{
    const QList<TelnetCodec::Piece> pieces = codec.decode(bytes, &out);
    for (const TelnetCodec::Piece &piece : pieces) {
        if (piece.kind == TelnetCodec::Piece::Data)
            data->append(piece.bytes);
        else if (piece.kind == TelnetCodec::Piece::Subnegotiation &&
                 piece.code == TelnetCodec::ComPort && !piece.bytes.isEmpty())
            command(quint8(piece.bytes.at(0)), piece.bytes.mid(1));
    }
}

// Commands a server does not know, and answers from a client that thinks itself the server, are
// let pass without a word, as RFC 2217 asks.
void Rfc2217ServeChannel::command(quint8 code, const QByteArray &value)
{
    const quint8 first = value.isEmpty() ? 0 : quint8(value.at(0));
    switch (code) {
    case Signature:
        if (value.isEmpty())
            reply(code,
                  QStringLiteral("Tarvik %1").arg(QCoreApplication::applicationVersion()).toUtf8());
        return;
    case SetBaudRate: {
        if (value.size() != 4)
            return;
        const LineControl rate =
            ask(LineControl::Item::Rate, qint32(qFromBigEndian<quint32>(value.constData())));
        QByteArray answer(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(qMax(0, rate.value)), answer.data());
        return reply(code, answer);
    }
    case SetDataSize:
        return reply(code, QByteArray(1, char(ask(LineControl::Item::DataBits, first).value)));
    case SetParity:
        return reply(code, QByteArray(1, char(ask(LineControl::Item::Parity, first).value)));
    case SetStopSize:
        return reply(code, QByteArray(1, char(ask(LineControl::Item::StopBits, first).value)));
    case SetControl:
        return control(first);
    case NotifyModemState:
        return reply(code, QByteArray(1, char(qMax(0, modemTold) & modemMask)));
    case NotifyLineState:
        return reply(code, QByteArray(1, char(0)));
    case FlowControlSuspend:
        return suspend(true);
    case FlowControlResume:
        return suspend(false);
    case SetLineStateMask:
        lineMask = first;
        return reply(code, QByteArray(1, char(first)));
    case SetModemStateMask:
        modemMask = first;
        return reply(code, QByteArray(1, char(first)));
    case PurgeData:
        if (first >= LineControl::Received && first <= LineControl::Both)
            reply(code, QByteArray(1, char(ask(LineControl::Item::Purge, first).value)));
        return;
    default:
        return;
    }
}

// DCD, DTR and DSR flow control, which QtSerialPort has not, are answered with the flow in
// force.
void Rfc2217ServeChannel::control(quint8 value)
{
    if (value > InboundFlowHardware && value <= InboundFlowLast)
        value = InboundFlowQuery;
    for (const ControlRun &run : ControlRuns) {
        if (value < run.query || value > run.last)
            continue;
        const LineControl inForce = ask(run.item, value - run.query);
        return reply(SetControl, QByteArray(1, char(run.query + qMax(0, inForce.value))));
    }
}

// A device that cannot tell is answered as asked: the client has no way to hear a refusal.
LineControl Rfc2217ServeChannel::ask(LineControl::Item item, qint32 value)
{
    hasAnswer = false;
    emit lineAsked(LineControl{item, value, false});
    if (!hasAnswer || answered.value == LineControl::Unknown)
        return LineControl{item, value, false};
    return answered;
}

void Rfc2217ServeChannel::answer(const LineControl &inForce)
{
    answered = inForce;
    hasAnswer = true;
}

void Rfc2217ServeChannel::reply(quint8 code, const QByteArray &value)
{
    out += TelnetCodec::subnegotiation(TelnetCodec::ComPort, char(code + ServerOffset) + value);
}

// The first word of a session tells the lines as they are; after it, only a change the client's
// mask lets through is told.
void Rfc2217ServeChannel::tellLines(const DeviceLines &lines)
{
    const quint8 state = modemStateOf(lines);
    if (modemTold < 0 || ((quint8(modemTold) ^ state) & modemMask) != 0) {
        const quint8 told =
            quint8((state | deltasOf(quint8(qMax(0, modemTold)), state)) & modemMask);
        modemTold = state;
        reply(NotifyModemState, QByteArray(1, char(told)));
    }
    const bool lost = lines.lost > lostTold;
    lostTold = lines.lost;
    if (lost && (lineMask & Overrun) != 0)
        reply(NotifyLineState, QByteArray(1, char(Overrun)));
    flush();
}

// What waits here still goes; only new bytes are held back, which slows the device behind them.
void Rfc2217ServeChannel::suspend(bool on)
{
    suspended = on;
    watchWrites();
}

qint64 Rfc2217ServeChannel::write(const char *data, qint64 size)
{
    if (failed)
        return -1;
    flush();
    if (suspended || out.size() >= OutLimit)
        return 0;
    const qint64 taken = qMin(size, OutLimit);
    out += TelnetCodec::encodeData(data, taken);
    flush();
    return taken;
}

void Rfc2217ServeChannel::flush()
{
    if (!out.isEmpty() && !failed) {
        const qint64 count = inner->write(out.constData(), out.size());
        failed = count < 0;
        out.remove(0, qMax<qint64>(0, count));
    }
    watchWrites();
}

// A failure is told by the next write, which the flow makes once it hears it may.
void Rfc2217ServeChannel::sendWaiting()
{
    flush();
    if (failed || (outerWatch && !suspended && out.size() < OutLimit))
        emit writable();
}

void Rfc2217ServeChannel::setReadWatched(bool watched)
{
    inner->setReadWatched(watched);
}

void Rfc2217ServeChannel::setWriteWatched(bool watched)
{
    outerWatch = watched;
    watchWrites();
}

// Never watched while nothing would be written: the socket would be writable all along.
void Rfc2217ServeChannel::watchWrites()
{
    inner->setWriteWatched((!out.isEmpty() && !failed) || (outerWatch && !suspended));
}

QString Rfc2217ServeChannel::errorString() const
{
    return inner->errorString();
}
