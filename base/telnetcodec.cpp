/*
 * Splits a received telnet stream into pieces, answers option requests and builds outgoing bytes.
 * decode feeds each byte to take, a state machine whose state outlives the call, so a command cut
 * in two by a read is completed by the next. Once all bytes are split up, the WILL, WONT, DO and
 * DONT pieces go to negotiate, which updates the tables ours and theirs. start belongs before the
 * first decode: it marks its requests as asked, and without that mark the peer's consent would
 * look like a new request and be answered.
 */
#include "telnetcodec.h"

#include <utility>

namespace {

// What the other party may turn on at its side: the same for client and server.
bool wantedFromPeer(quint8 option)
{
    return option == TelnetCodec::Binary || option == TelnetCodec::SuppressGoAhead ||
           option == TelnetCodec::ComPort;
}

void appendEscaped(QByteArray *out, const char *data, qint64 size)
{
    out->reserve(out->size() + size);
    // A data byte 0xFF is written twice so that it is not read as a command: 41 FF 42 goes out as
    // 41 FF FF 42.
    for (qint64 i = 0; i < size; ++i) {
        out->append(data[i]);
        if (quint8(data[i]) == TelnetCodec::Iac)
            out->append(data[i]);
    }
}

} // namespace

// A server that suppresses go-ahead is what character-at-a-time clients such as pyserial's ask
// for; the client has no use for it.
bool TelnetCodec::wantedByUs(quint8 option) const
{
    return option == Binary || option == ComPort ||
           (role == Role::Server && option == SuppressGoAhead);
}

bool TelnetCodec::Piece::operator==(const Piece &other) const
{
    return kind == other.kind && code == other.code && bytes == other.bytes;
}

QByteArray TelnetCodec::start()
{
    QByteArray out;
    ask(ours[ComPort], Will, ComPort, &out);
    ask(ours[Binary], Will, Binary, &out);
    ask(theirs[Binary], Do, Binary, &out);
    if (role == Role::Server)
        ask(ours[SuppressGoAhead], Will, SuppressGoAhead, &out);
    return out;
}

void TelnetCodec::ask(Side &side, quint8 verb, quint8 option, QByteArray *out)
{
    // The mark lets offered and withdrawn tell an answer to our request from a request of the
    // peer's.
    side.asked = true;
    out->append(command(verb, option));
}

QList<TelnetCodec::Piece> TelnetCodec::decode(const QByteArray &bytes, QByteArray *reply)
{
    QList<Piece> pieces;
    for (const char byte : bytes)
        take(quint8(byte), &pieces);
    for (const Piece &piece : pieces) {
        // The four verbs are consecutive, 251 to 254. The range test also guards at(0), as other
        // commands carry no bytes.
        if (piece.kind == Piece::Command && piece.code >= Will && piece.code <= Dont)
            negotiate(piece.code, quint8(piece.bytes.at(0)), reply);
    }
    return pieces;
}

void TelnetCodec::take(quint8 byte, QList<Piece> *pieces)
{
    switch (state) {
    case State::Data:
        if (byte == Iac)
            state = State::Iac;
        else
            finish(Piece::Data, 0, QByteArray(1, char(byte)), pieces);
        return;
    case State::Iac:
        state = State::Data;
        // A doubled 0xFF is one data byte of that value.
        if (byte == Iac)
            finish(Piece::Data, 0, QByteArray(1, char(byte)), pieces);
        else if (byte == Sb)
            state = State::SbOption;
        else if (byte >= Will && byte <= Dont) {
            // Kept in a member, as the option byte may come only with the next read.
            verb = byte;
            state = State::Verb;
        } else
            finish(Piece::Command, byte, QByteArray(), pieces);
        return;
    case State::Verb:
        state = State::Data;
        finish(Piece::Command, verb, QByteArray(1, char(byte)), pieces);
        return;
    case State::SbOption:
        sbOption = byte;
        value.clear();
        state = State::SbValue;
        return;
    case State::SbValue:
        if (byte == Iac)
            state = State::SbIac;
        else
            value.append(char(byte));
        return;
    case State::SbIac:
        if (byte == Iac) {
            value.append(char(byte));
            state = State::SbValue;
            return;
        }
        // SE ends it; a party that left SE out has begun a command, which ends it as well.
        finish(Piece::Subnegotiation, sbOption, value, pieces);
        // The byte at hand already follows an IAC, so it is taken again from that state. FF FA 2C
        // 01 FF FB 00 gives the subnegotiation of option 44 with value 01, then WILL 0. The call
        // goes one level deep.
        state = State::Iac;
        if (byte != Se)
            take(byte, pieces);
        else
            state = State::Data;
        return;
    }
}

// Data that follows data joins it, so that the pieces do not depend on how the stream was read.
void TelnetCodec::finish(Piece::Kind kind, quint8 code, const QByteArray &bytes,
                         QList<Piece> *pieces)
{
    // Only neighbours in the list are joined, so data before and after a command stays apart and
    // the order holds.
    if (kind == Piece::Data && !pieces->isEmpty() && pieces->last().kind == Piece::Data) {
        pieces->last().bytes.append(bytes);
        return;
    }
    pieces->append(Piece{kind, code, bytes});
}

void TelnetCodec::negotiate(quint8 verb, quint8 option, QByteArray *reply)
{
    switch (verb) {
    case Will:
        // WILL and WONT speak of the peer's side, DO and DONT of ours; the answer uses the
        // opposite pair of verbs.
        offered(theirs[option], wantedFromPeer(option), option, Do, Dont, reply);
        return;
    case Do:
        offered(ours[option], wantedByUs(option), option, Will, Wont, reply);
        return;
    case Wont:
        withdrawn(theirs[option], option, Dont, reply);
        return;
    default:
        withdrawn(ours[option], option, Wont, reply);
        return;
    }
}

void TelnetCodec::offered(Side &side, bool wanted, quint8 option, quint8 yes, quint8 no,
                          QByteArray *reply)
{
    const bool asked = side.asked;
    side.asked = false;
    // Repeating what is already on gets no answer, which keeps two parties from confirming each
    // other endlessly.
    if (side.on)
        return;
    if (wanted) {
        // If we asked, this is the consent and nothing is sent: after our WILL 0, DO 0 just turns
        // it on. Unasked, DO 0 is answered with WILL 0.
        side.on = true;
        if (!asked)
            reply->append(command(yes, option));
        return;
    }
    // The verb is part of the key, so each direction is refused separately: WILL 1 gives 253 << 8
    // | 1 = 64769.
    const quint16 key = quint16(yes << 8 | option);
    if (refused.contains(key))
        return;
    refused.insert(key);
    reply->append(command(no, option));
}

void TelnetCodec::withdrawn(Side &side, quint8 option, quint8 no, QByteArray *reply)
{
    const bool asked = std::exchange(side.asked, false);
    // Switching off is confirmed once. For a side already off, nothing changes and nothing is
    // sent.
    if (side.on) {
        side.on = false;
        reply->append(command(no, option));
        return;
    }
    // The peer turned down our own request; for COM-PORT this is remembered.
    if (asked && option == ComPort)
        comPortDeclined = true;
}

bool TelnetCodec::isComPortAgreed() const
{
    return ours[ComPort].on || theirs[ComPort].on;
}

bool TelnetCodec::isComPortRefused() const
{
    // Agreement in either direction outweighs an earlier refusal, which is not cleared.
    return comPortDeclined && !isComPortAgreed();
}

bool TelnetCodec::isEnabled(quint8 option, bool byPeer) const
{
    return byPeer ? theirs[option].on : ours[option].on;
}

QByteArray TelnetCodec::encodeData(const char *data, qint64 size)
{
    QByteArray out;
    appendEscaped(&out, data, size);
    return out;
}

QByteArray TelnetCodec::command(quint8 verb, quint8 option)
{
    const char bytes[] = {char(Iac), char(verb), char(option)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray TelnetCodec::subnegotiation(quint8 option, const QByteArray &value)
{
    QByteArray out;
    out.append(char(Iac)).append(char(Sb)).append(char(option));
    // Only the value is escaped, not the frame: option 44 with 01 FF becomes FF FA 2C 01 FF FF FF
    // F0.
    appendEscaped(&out, value.constData(), value.size());
    out.append(char(Iac)).append(char(Se));
    return out;
}
