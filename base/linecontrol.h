#ifndef LINECONTROL_H
#define LINECONTROL_H

#include <QMetaType>
#include <QtGlobal>

// One setting of the device's line that the far end of the pipe sets or asks for, as an RFC 2217
// client does, and the answer: what the device runs with afterwards, as read back from it. The
// values are RFC 2217's, whatever end asks.
struct LineControl
{
    enum class Item { Rate, DataBits, Parity, StopBits, Flow, Dtr, Rts, Break, Purge };
    enum Parity : qint32 { NoParity = 1, OddParity, EvenParity, MarkParity, SpaceParity };
    enum StopBits : qint32 { OneStop = 1, TwoStop, OneAndHalfStop };
    enum Flow : qint32 { NoFlow = 1, XonXoff, Hardware };
    // Dtr, Rts and Break.
    enum Switch : qint32 { On = 1, Off = 2 };
    // Purge: what is dropped.
    enum Purge : qint32 { Received = 1, Unsent = 2, Both = 3 };
    // Asks for what is in force, changing nothing.
    static constexpr qint32 Query = 0;
    // The answer of a device that cannot tell.
    static constexpr qint32 Unknown = -1;

    Item item = Item::Rate;
    // The rate in bit/s, the data bits (5 to 8), or one of the enumerations above.
    qint32 value = Query;
    // In an answer: whether the device was set anew for it.
    bool applied = false;
};
Q_DECLARE_METATYPE(LineControl)

// The device's modem lines and losses, told to a peer that watches them.
struct DeviceLines
{
    // One bit each, as the device's end numbers them.
    enum Line { Cts = 0x01, Dsr = 0x02, Dcd = 0x04, Ri = 0x08 };
    // Those the device tells, and those of them that are on.
    int known = 0;
    int on = 0;
    // What the line has lost since the device was opened.
    qint64 lost = 0;
};

#endif // LINECONTROL_H
