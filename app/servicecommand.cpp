#include "servicecommand.h"
#include "optionreaders.h"
#include "options.h"
#include "optiontable.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ServiceCommand {

namespace {

// A quote is written as \", and a backslash before a quote, or before the closing quote, is
// doubled; any other backslash stays one.
QString escaped(const QString &argument)
{
    QString line;
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        const qsizetype written = c == QLatin1Char('"') ? 2 * backslashes + 1 : backslashes;
        line += QString(written, QLatin1Char('\\')) + c;
        backslashes = 0;
    }
    return line + QString(2 * backslashes, QLatin1Char('\\'));
}

// The option's name as the parser reads it: without its dashes.
QString optionName(const QString &written)
{
    return written.mid(written.startsWith(QLatin1String("--")) ? 2 : 1);
}

QString folderProblem(const char *option, const QString &file)
{
    if (file.isEmpty() || file == QLatin1String("-"))
        return QString();
    const QString folder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    if (QFileInfo(folder).isDir())
        return QString();
    return QStringLiteral("--%1 %2: the folder %3 does not exist, and the service would stop at "
                          "every start; make it first, or name a file in a folder that exists")
        .arg(QLatin1String(option), file, folder);
}

} // namespace

QString commandLine(const QString &program, const QStringList &arguments)
{
    QStringList line = {QLatin1Char('"') + program + QLatin1Char('"')};
    for (const QString &argument : arguments)
        line << quoted(argument);
    return line.join(QLatin1Char(' '));
}

QString quoted(const QString &argument)
{
    static const QString separators = QStringLiteral(" \t\n\v\"");
    const bool plain =
        !argument.isEmpty() && std::none_of(argument.begin(), argument.end(),
                                            [](QChar c) { return separators.contains(c); });
    return plain ? argument : QLatin1Char('"') + escaped(argument) + QLatin1Char('"');
}

// Walked as the parser walks it, so that a value is never taken for an option, nor an option for
// a value; after "--" everything is the device.
QStringList bridgeArguments(const QStringList &given, const Options &options)
{
    QStringList kept = {"--service", "--headless", "--reconnect"};
    for (qsizetype i = 1; i < given.size(); ++i) {
        const QString &argument = given.at(i);
        if (argument == QLatin1String("--"))
            return kept + given.mid(i);
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            kept << argument;
            continue;
        }
        const QString written = argument.section(QLatin1Char('='), 0, 0);
        const OptionTable::Option *option = OptionTable::find(optionName(written));
        const bool inlineValue = argument.contains(QLatin1Char('='));
        const bool valued = inlineValue || (option && !option->valueName.isEmpty());
        QString value = argument.section(QLatin1Char('='), 1);
        if (valued && !inlineValue && i + 1 < given.size())
            value = given.at(++i);
        // What the service adds itself, or what only installs it, would count twice or install
        // from within the service. An unknown option was refused before; it stays as given.
        if (option && !option->inService)
            continue;
        const QString stored = option ? option->inService(value, options) : value;
        kept << (valued ? QStringList{written, stored} : QStringList{argument});
    }
    return kept;
}

QString missingFolder(const Options &options)
{
    const QString log = folderProblem("log", options.logFile);
    return log.isEmpty()
               ? folderProblem("trace", OptionReaders::traceFromHere(options.trace, options))
               : log;
}

} // namespace ServiceCommand
