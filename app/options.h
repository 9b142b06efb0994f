#ifndef OPTIONS_H
#define OPTIONS_H

#include "bridge.h"
#include "portsettings.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

// What the command line asks for. Without options Tarvik is the plain window, exactly as ever;
// options are a second way in, for other devices, pipes and rates, and for running headless.
struct Options
{
    enum class Outcome { Run, Help, Version, List, Error };
    static constexpr int DefaultBreakMs = 250;
    // What is done with the Windows service the options name, instead of running a bridge.
    enum class ServiceAction { None, Install, Remove };

    // Set only when given; empty or negative means the window's own default.
    QString pipeName;
    // The one other account whose socket is taken as the pipe's server.
    QString pipeOwner;
    // Serving the pipe, for VMs that connect, and who else may reach it; -1 for the default mode.
    bool listen = false;
    bool takeover = false;
    int socketMode = -1;
    QString socketGroup;
    QString port;
    qint32 baudRate = 0;
    qint32 dataBits = -1;
    qint32 parity = -1;
    qint32 stopBits = -1;
    qint32 flowControl = FLOW_OFF;
    // The modem lines right after the device opens, as ModemLineType; how long a break lasts.
    qint32 dataTerminalReady = LINE_AS_OPENED;
    qint32 requestToSend = LINE_AS_OPENED;
    int breakMs = DefaultBreakMs;
    // Where the trace of what crosses goes: a file, or "-" for stderr; empty for none.
    QString trace;
    bool traceAppend = false;
    bool connect = false;
    bool reconnect = false;
    // The window shows what crosses.
    bool monitor = false;
    bool headless = false;
    // Arguments the window ignores with a warning, as it always ignored what it did not know.
    QStringList ignored;
    // Where each line of the log goes as well, appended: absolute, taken from the working
    // directory at start. Empty for nowhere else.
    QString logFile;
    ServiceAction serviceAction = ServiceAction::None;
    // The service's own part of its name, as in "Tarvik vm1"; and the account it runs as, as
    // given, empty for the default, LocalSystem.
    QString serviceName;
    QString serviceAccount;
    // Started by the Windows service manager from the command that --install-service stored.
    bool underServiceManager = false;

    Outcome outcome = Outcome::Run;
    // The help or version text, or the one line that says what was wrong.
    QString message;

    // Parses arguments (the program's name first). A bad value is an Error, whatever the mode;
    // an unknown argument is one only when headless. Of several problems the first found is
    // said: one the parser finds (a missing value), an unknown argument when headless, an option
    // given twice, --remove-service with anything else, then each option's in the order of the
    // option table, then a device missing when headless.
    // The program without a window says so in its help.
    enum class Program { WithWindow, Headless };
    static Options parse(const QStringList &arguments, Program program = Program::WithWindow);
    // The record for the serial adapter: what was given, the window's defaults for the rest.
    PortSettings portSettings() const;
    // Whether any setting of the serial side was given.
    bool setsSerial() const;
    // The pipe's full name: a plain NAME is \\.\pipe\NAME.
    QString fullPipeName() const;
    // Which end of the pipe to be, and for whom.
    Bridge::PipeOptions pipeOptions() const;
    // The account and the group named, looked up in the system: why one cannot be used, such as
    // a misspelt name, so that it is refused before anything is opened rather than found at
    // every try of a service that retries; empty when both can.
    QString accountsProblem() const;

private:
    Options &failed(const QString &reason);
    Options &finished(Outcome result, const QString &text);
    void readMode(const QCommandLineParser &parser);
    QString readTable(const QCommandLineParser &parser);
};

#endif // OPTIONS_H
