#ifndef OPTIONTABLE_H
#define OPTIONTABLE_H

#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;
struct Options;

// Every option of the command line, once: its names, its help and default, how its value is read
// and checked, and what the command of a Windows service does with it. The help lists the options
// in the table's order, and they are checked in it: the first problem found is the one said.
namespace OptionTable {

// Reads a given option's value (empty for a switch) into the options, where those above it in the
// table are read already; says why it cannot be taken, or nothing.
using Reader = QString (*)(const QCommandLineParser &line, const QString &value, Options *options);
// The value that the command of an installed service gives the option, from the one given.
using ServiceValue = QString (*)(const QString &given, const Options &options);
// Whether the text glued to the option's short name, as in -b115200, is a value of it.
using GluedValue = bool (*)(const QString &text);

enum class Shown {
    InHelp,
    // Also given as the one argument without an option, the device.
    AlsoAlone,
    // Only the Windows service manager passes it.
    Hidden,
    // Of use only in the window: the headless program takes it, yet its help does not show it.
    WithWindow,
};

struct Option
{
    // The short name first, where there is one.
    QStringList names;
    // Empty for a switch.
    QString valueName;
    QString help;
    // The sentence of the help that tells the default; empty where there is none to tell.
    QString byDefault;
    Reader read;
    // Null where the service's command leaves it out: the service adds it itself, or it only
    // installs the service.
    ServiceValue inService;
    // Null where no value is taken glued on.
    GluedValue glued = nullptr;
    Shown shown = Shown::InHelp;
    // The default as the program without a window tells it, where it differs.
    QString byDefaultHeadless = QString();
};

// In the help's order, which is also the order of the checks.
const QList<Option> &options();
// The option known by that name, whichever of its names, without dashes; null for none.
const Option *find(const QString &name);
// The name that messages call the option by, whichever was typed: its first long one.
QString longName(const Option &option);
// The help's text for it: what it does, then its default, in the program with a window or in the
// one without.
QString helpText(const Option &option, bool withWindow);

} // namespace OptionTable

#endif // OPTIONTABLE_H
