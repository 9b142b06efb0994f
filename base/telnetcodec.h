#ifndef TELNETCODEC_H
#define TELNETCODEC_H

#include <QByteArray>
#include <QList>
#include <QSet>

// The telnet stream of a remote serial port, without sockets, for its client or its access
// server: what the other party sends becomes data bytes, commands and whole subnegotiations,
// however the stream was cut into reads; data and subnegotiation values go out with 0xFF
// doubled. Options are agreed by RFC 1143's rule: a request is answered only when it changes the
// state, and an option nobody wants is refused once, so that no two parties loop.
class TelnetCodec
{
public:
    enum Byte : quint8 {
        Se = 240,
        Sb = 250,
        Will = 251,
        Wont = 252,
        Do = 253,
        Dont = 254,
        Iac = 255
    };
    enum Option : quint8 { Binary = 0, SuppressGoAhead = 3, ComPort = 44 };

    enum class Role { Client, Server };

    explicit TelnetCodec(Role role = Role::Client)
        : role(role)
    {
    }

    struct Piece
    {
        enum Kind { Data, Command, Subnegotiation };
        Kind kind = Data;
        // Command: the verb (WILL, DO, NOP ...); Subnegotiation: the option.
        quint8 code = 0;
        // Data: the bytes; Command: the option a verb names; Subnegotiation: its value.
        QByteArray bytes;
        bool operator==(const Piece &other) const;
    };

    // What either side asks for as it starts: COM-PORT-OPTION, and BINARY both ways; the server
    // offers to suppress go-ahead as well.
    QByteArray start();
    // The pieces the bytes complete, in order; answers to the other party's requests go to
    // *reply.
    QList<Piece> decode(const QByteArray &bytes, QByteArray *reply);

    // Whether the other party has agreed to COM-PORT-OPTION, in either direction it offered it.
    bool isComPortAgreed() const;
    // Whether the other party has turned COM-PORT-OPTION down, or never offered it.
    bool isComPortRefused() const;
    // byPeer: enabled on the other party's side, not on ours.
    bool isEnabled(quint8 option, bool byPeer) const;

    static QByteArray encodeData(const char *data, qint64 size);
    static QByteArray command(quint8 verb, quint8 option);
    static QByteArray subnegotiation(quint8 option, const QByteArray &value);

private:
    enum class State { Data, Iac, Verb, SbOption, SbValue, SbIac };
    // One direction of one option: whether it is on, and whether we asked for a change.
    struct Side
    {
        bool on = false;
        bool asked = false;
    };

    void take(quint8 byte, QList<Piece> *pieces);
    void finish(Piece::Kind kind, quint8 code, const QByteArray &bytes, QList<Piece> *pieces);
    void negotiate(quint8 verb, quint8 option, QByteArray *reply);
    void offered(Side &side, bool wanted, quint8 option, quint8 yes, quint8 no, QByteArray *reply);
    void withdrawn(Side &side, quint8 option, quint8 no, QByteArray *reply);
    void ask(Side &side, quint8 verb, quint8 option, QByteArray *out);

    bool wantedByUs(quint8 option) const;

    Role role;
    State state = State::Data;
    quint8 verb = 0;
    quint8 sbOption = 0;
    QByteArray value;
    Side ours[256];
    Side theirs[256];
    QSet<quint16> refused;
    bool comPortDeclined = false;
};

#endif // TELNETCODEC_H
