#ifndef GUESTPROTOCOL_H
#define GUESTPROTOCOL_H

// How the host test and the guest program talk over the guest's console, ttyS0: the host sends
// one command a line; the guest answers with lines that begin with ReplyPrefix, the last of
// them Done. Everything else on the console (the kernel's messages, QEMU's trace) is no answer.
namespace GuestProtocol {

constexpr char ReplyPrefix[] = "@tarvik ";

// Answers.
constexpr char Ready[] = "ready";     // once, when the guest takes commands
constexpr char Done[] = "done";       // ends every answer
constexpr char Warning[] = "warning"; // warning <text>: one warning of the serial adapter
constexpr char Opened[] = "opened";
constexpr char Failed[] = "failed";
constexpr char Echoed[] = "echoed"; // echoed <count>: bytes sent back
constexpr char Port[] = "port";     // port <line>: one line of the port list, as --list prints it
// line <name> <on|off|untold>: one modem line as the window's monitor shows it, CTS, DSR, DCD,
// RI, DTR and RTS in turn; untold where its lamp or button is greyed out.
constexpr char Line[] = "line";
constexpr char On[] = "on";
constexpr char Off[] = "off";
constexpr char Untold[] = "untold";

// Commands.
// open <baud> <data> <parity> <stop> [<dtr> <rts>]: the serial adapter opens COM2 with these
// PortSettings values (the modem lines as ModemLineType, as opened when not given), no flow
// control.
constexpr char Open[] = "open";
// break <ms>: the open port holds the line in break for ms milliseconds; answered once it ended.
constexpr char Break[] = "break";
// list: the serial ports as --list finds them, each in a Port answer.
constexpr char List[] = "list";
// echo <count>: the open port sends back each byte the line brings, until count came.
constexpr char Echo[] = "echo";
constexpr char Close[] = "close";
// window: the real window with its monitor opens COM2 (its Connect clicked); answered with
// Opened or Failed, then the Line answers.
constexpr char Window[] = "window";
// click <objectName>: clicks that button of the window; answered with the Line answers.
constexpr char Click[] = "click";
// shows <name>:<on|off|untold> ...: answered with the Line answers once the monitor shows
// these, or what it shows when it has not within half a minute.
constexpr char Shows[] = "shows";
// unwindow: the window closes, and with it COM2 and the second descriptor.
constexpr char Unwindow[] = "unwindow";
constexpr char PowerOff[] = "poweroff";

// The guest's COM2, its second UART, joined to the host test.
constexpr char PortName[] = "COM2";

} // namespace GuestProtocol

#endif // GUESTPROTOCOL_H
