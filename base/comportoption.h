#ifndef COMPORTOPTION_H
#define COMPORTOPTION_H

#include <QtGlobal>

// RFC 2217's COM-PORT-OPTION, as both its client and its access server speak it: the client's
// commands, which the server answers with ServerOffset added, and their values.
namespace ComPortOption {

enum Command : quint8 {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
    ServerOffset = 100
};

enum ControlValue : quint8 {
    FlowQuery = 0,
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    BreakQuery = 4,
    BreakOn = 5,
    BreakOff = 6,
    DtrQuery = 7,
    DtrOn = 8,
    DtrOff = 9,
    RtsQuery = 10,
    RtsOn = 11,
    RtsOff = 12,
    InboundFlowQuery = 13,
    InboundFlowNone = 14,
    InboundFlowXonXoff = 15,
    InboundFlowHardware = 16,
    // DCD, DTR and DSR flow control (17 to 19), which no local serial port here offers.
    InboundFlowLast = 19
};

// NOTIFY-MODEMSTATE: the lines, and which of them changed since the last report.
enum ModemState : quint8 {
    CtsDelta = 0x01,
    DsrDelta = 0x02,
    RiTrailingEdge = 0x04,
    CdDelta = 0x08,
    Cts = 0x10,
    Dsr = 0x20,
    Ri = 0x40,
    Cd = 0x80
};

// NOTIFY-LINESTATE: overrun, parity error, framing error and break detect are what the line lost.
enum LineState : quint8 {
    Overrun = 0x02,
    ParityError = 0x04,
    FramingError = 0x08,
    BreakDetect = 0x10
};
constexpr quint8 LineErrors = Overrun | ParityError | FramingError | BreakDetect;

} // namespace ComPortOption

#endif // COMPORTOPTION_H
