/*
 * Describes the command line as data: an entry ties an option's names and help to the function
 * that reads its value and the one that gives its value in a service's command. Builder functions
 * each supply a part, and options() joins them on first use into one table that then stays
 * unchanged. Lookup, message names and help text all work from its entries, whose order is also
 * the order of reading and checking.
 */
#include "optiontable.h"
#include "optionreaders.h"
#include "options.h"
#include "platformwords.h"

namespace OptionTable {

namespace {

using namespace OptionReaders;

// The options of the bridge itself. The examples and the ways of asking that differ by system
// come from the system's own words.
QList<Option> bridgeOptions(const PlatformWords::Help &words)
{
    // Fields are filled by position. Value name, help and default are all strings, so swapping two
    // still compiles. --port passes a null glued check only to reach the fields behind it.
    // --listen stands above --takeover, --socket-mode and --socket-group, so it is already read
    // when their readers run.
    return {
        {{"pipe"}, "NAME", words.pipe, "Default com_1.", pipe, pipeFromHere},
        {{"pipe-owner"},
         "USER",
         "The one other account whose socket Tarvik accepts as the pipe's server, for example "
         "libvirt-qemu.",
         "Default none: only your own account and root.",
         pipeOwner,
         asGiven},
        {{"listen"},
         "",
         "Serve the pipe and wait for the VM to connect, one client at a time, instead of "
         "connecting to a pipe that the VM software serves.",
         "",
         listen,
         asGiven},
        {{"takeover"},
         "",
         "With --listen: a client that comes while another is served takes its place, instead "
         "of being refused.",
         "",
         takeover,
         asGiven},
        {{"socket-mode"},
         "MODE",
         "With --listen, on Linux: the socket's permission bits in octal, such as 0660 with "
         "--socket-group.",
         "Default 0600.",
         socketMode,
         asGiven},
        {{"socket-group"},
         "GROUP",
         "With --listen, on Linux: the group whose members may connect besides your own "
         "account and root, such as libvirt-qemu.",
         "Default none.",
         socketGroup,
         asGiven},
        {{"port"},
         "DEVICE",
         words.port,
         "Default COM1 in the window; --headless needs it.",
         port,
         asGiven,
         nullptr,
         Shown::AlsoAlone,
         "--headless needs it."},
    };
}

// The serial line's settings. Entries with a short name also have a glued check, for values stuck
// to the letter as in -b9600; --dtr, --rts and --break-ms have neither.
QList<Option> lineOptions(const PlatformWords::Help &words)
{
    // --baud precedes --data, --parity and --stop, as its value may bring those along: 9600e71 is
    // 9600 bit/s, even parity, 7 data bits, 1 stop bit. --flow likewise precedes --rts, which
    // cannot go with hardware flow control. The break's default follows DefaultBreakMs, but its
    // range is plain text and must agree with what breakMs accepts.
    return {
        {{"b", "baud", "baudrate"},
         "N",
         "The line rate in bit/s, any positive whole number, or ser2net's one word with the line "
         "settings, such as 115200n81 or 9600e71.",
         "Default 9600.",
         rate,
         asGiven,
         rateGlued},
        {{"d", "data", "databits"},
         "BITS",
         "Data bits: 5, 6, 7 or 8.",
         "Default 8.",
         dataBits,
         asGiven,
         dataBitsGlued},
        {{"p", "parity"},
         "PARITY",
         "Parity: none, odd, even, mark or space, or n, o, e, m, s.",
         "Default none.",
         parity,
         asGiven,
         parityGlued},
        {{"s", "stop", "stopbits"},
         "BITS",
         "Stop bits: 1, 1.5 or 2.",
         "Default 1.",
         stopBits,
         asGiven,
         stopBitsGlued},
        {{"f", "flow"},
         "FLOW",
         "Flow control: none, hardware (hard, rtscts) or software (soft, xonxoff).",
         "Default none.",
         flow,
         asGiven,
         flowGlued},
        {{"dtr"},
         "on|off",
         "Set DTR on or off right after the device opens; off also keeps the close from "
         "hanging up.",
         "Default: as the system opens it.",
         dataTerminalReady,
         asGiven},
        {{"rts"},
         "on|off",
         "Set RTS on or off right after the device opens; not with --flow hardware, whose line "
         "it is.",
         "Default: as the system opens it.",
         requestToSend,
         asGiven},
        {{"break-ms"},
         "N",
         QStringLiteral("How long the break that %1 asks for holds the line, in milliseconds, 1 "
                        "to 10000.")
             .arg(words.breakRequest),
         QStringLiteral("Default %1.").arg(Options::DefaultBreakMs),
         breakMs,
         asGiven},
    };
}

// What the bridge does besides the two sides: listing, tracing, connecting at start.
QList<Option> runOptions()
{
    // A null service value keeps an option out of what is carried over to an installed service,
    // which runs headless and with --reconnect anyway; --headless in turn implies --connect.
    return {
        {{"list"},
         "",
         "List the serial ports there are, one a line: the name for --port, the device, its "
         "description, USB vendor:product, serial number and the process using it. Opens none.",
         "",
         readFirst,
         asGiven},
        {{"trace"},
         "FILE",
         "Write every chunk that crosses, as hex and text with its UTC time and direction, and "
         "every event, to FILE, or to stderr for -. A trace that cannot keep up drops lines and "
         "says how many bytes.",
         "",
         trace,
         traceFromHere},
        {{"trace-append"},
         "",
         "With --trace: add to the file instead of starting it anew.",
         "",
         traceAppend,
         asGiven},
        {{"connect"},
         "",
         "Open both sides at start.",
         "",
         connect,
         nullptr,
         nullptr,
         Shown::WithWindow},
        {{"reconnect"},
         "",
         "While the pipe is not served or the device is gone, try again every second.",
         "",
         reconnect,
         nullptr},
        {{"monitor"},
         "",
         "The window shows each side's state, the counts and the lines that cross, live.",
         "",
         monitor,
         nullptr,
         nullptr,
         Shown::WithWindow},
        {{"headless"},
         "",
         "No window and no display: run as a service, logging to stderr. Implies --connect.",
         "",
         readFirst,
         nullptr},
    };
}

// How the program runs, apart from the bridge's own settings: where its log goes as well, and the
// bridge as a Windows service, which runs those settings.
QList<Option> serviceOptions()
{
    // --install-service stands above --service-account, so the service's name is already read when
    // the account is. Only --log is carried over to the service; the others are about installing,
    // removing or starting it.
    return {
        {{"log"},
         "FILE",
         "Append each line of the log to FILE as well.",
         "Default none.",
         log,
         logFromHere},
        {{"install-service"},
         "NAME",
         "Windows: install the bridge that the other options give as the service \"Tarvik "
         "NAME\", started at boot, headless, with --reconnect. Needs an administrator.",
         "",
         installService,
         nullptr},
        {{"remove-service"},
         "NAME",
         "Windows: stop and remove the service \"Tarvik NAME\". Needs an administrator.",
         "",
         removeService,
         nullptr},
        {{"service-account"},
         "ACCOUNT",
         "With --install-service: the account the service runs as, one without a password: "
         "LocalSystem, NT AUTHORITY\\LocalService, NT AUTHORITY\\NetworkService, NT "
         "SERVICE\\Tarvik NAME, or a managed service account (NAME$).",
         "Default LocalSystem.",
         serviceAccount,
         nullptr},
        {{"service"},
         "",
         "Started by the Windows service manager.",
         "",
         readFirst,
         nullptr,
         nullptr,
         Shown::Hidden},
    };
}

} // namespace

const QList<Option> &options()
{
    // Built once, on the first call, even if several threads make it. Being static and const, it
    // keeps references and pointers to its entries valid until the program ends.
    static const QList<Option> table = [] {
        const PlatformWords::Help words = PlatformWords::help();
        // This sequence decides which problem is told first: of a bad --port and a bad --baud, the
        // one with --port.
        return bridgeOptions(words) + lineOptions(words) + runOptions() + serviceOptions();
    }();
    return table;
}

const Option *find(const QString &name)
{
    // Taken by reference because the entry's address is returned; a copy here would leave the
    // caller a dangling pointer.
    for (const Option &option : options()) {
        // Exact and case-sensitive: b, baud and baudrate reach the same entry, while B and --baud
        // reach none.
        if (option.names.contains(name))
            return &option;
    }
    return nullptr;
}

QString longName(const Option &option)
{
    // For b, baud, baudrate this gives baud; for pipe alone, pipe. The size check keeps at(1) in
    // range, and first() needs at least one name.
    return option.names.size() > 1 && option.names.first().size() == 1 ? option.names.at(1)
                                                                       : option.names.first();
}

QString helpText(const Option &option, bool withWindow)
{
    // Only --port has a headless default of its own; other entries fall back to the common one.
    const QString &byDefault = withWindow || option.byDefaultHeadless.isEmpty()
                                   ? option.byDefault
                                   : option.byDefaultHeadless;
    return byDefault.isEmpty() ? option.help : option.help + ' ' + byDefault;
}

} // namespace OptionTable
