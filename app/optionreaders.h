#ifndef OPTIONREADERS_H
#define OPTIONREADERS_H

#include <QString>

class QCommandLineParser;
struct Options;

// What the option table runs for each option: the reader that takes its value into the options
// and says what is wrong with it, the value the command of a Windows service gives it, and what
// is its value when glued to its short name. Each reader checks, in turn, whether the option
// counts on this system, how it goes with the options above it, then its value.
namespace OptionReaders {

QString pipe(const QCommandLineParser &line, const QString &value, Options *options);
QString pipeOwner(const QCommandLineParser &line, const QString &value, Options *options);
QString listen(const QCommandLineParser &line, const QString &value, Options *options);
QString takeover(const QCommandLineParser &line, const QString &value, Options *options);
QString socketMode(const QCommandLineParser &line, const QString &value, Options *options);
QString socketGroup(const QCommandLineParser &line, const QString &value, Options *options);
QString port(const QCommandLineParser &line, const QString &value, Options *options);
QString rate(const QCommandLineParser &line, const QString &value, Options *options);
QString dataBits(const QCommandLineParser &line, const QString &value, Options *options);
QString parity(const QCommandLineParser &line, const QString &value, Options *options);
QString stopBits(const QCommandLineParser &line, const QString &value, Options *options);
QString flow(const QCommandLineParser &line, const QString &value, Options *options);
QString dataTerminalReady(const QCommandLineParser &line, const QString &value, Options *options);
QString requestToSend(const QCommandLineParser &line, const QString &value, Options *options);
QString breakMs(const QCommandLineParser &line, const QString &value, Options *options);
QString trace(const QCommandLineParser &line, const QString &value, Options *options);
QString traceAppend(const QCommandLineParser &line, const QString &value, Options *options);
QString connect(const QCommandLineParser &line, const QString &value, Options *options);
QString reconnect(const QCommandLineParser &line, const QString &value, Options *options);
QString monitor(const QCommandLineParser &line, const QString &value, Options *options);
QString log(const QCommandLineParser &line, const QString &value, Options *options);
QString installService(const QCommandLineParser &line, const QString &value, Options *options);
QString removeService(const QCommandLineParser &line, const QString &value, Options *options);
QString serviceAccount(const QCommandLineParser &line, const QString &value, Options *options);
// For what decides how the rest is read, and so is read before the table: the mode, --list.
QString readFirst(const QCommandLineParser &line, const QString &value, Options *options);

// A service starts in the system's own directory: the files and the socket that were named from
// the working directory are given as absolute paths. The rest is stored as it was given.
QString asGiven(const QString &given, const Options &options);
QString pipeFromHere(const QString &given, const Options &options);
QString traceFromHere(const QString &given, const Options &options);
QString logFromHere(const QString &given, const Options &options);

// Only a value that the option takes is split off: Qt's own single-dash words, such as -fn, stay
// whole.
bool rateGlued(const QString &text);
bool dataBitsGlued(const QString &text);
bool parityGlued(const QString &text);
bool stopBitsGlued(const QString &text);
bool flowGlued(const QString &text);

// ser2net's one word for a line, <rate><parity><data bits><stop bits>: 115200n81, 9600e71.
bool isOneWord(const QString &value);
// A --pipe value with a "/" in it is the path of a socket.
bool isSocketPath(const QString &value);
// What a plain pipe name stands for: \\.\pipe\NAME.
QString pipePrefix();

} // namespace OptionReaders

#endif // OPTIONREADERS_H
