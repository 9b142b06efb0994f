/*
 * Builds the argument list from argv, converting through SystemText.
 */
#include "arguments.h"
#include "systemtext.h"

#include <QByteArray>

namespace Arguments {

QStringList raw(int argc, char *argv[])
{
    QStringList arguments;
    // Starts at 0: Options::parse takes the program's name from there.
    for (int i = 0; i < argc; ++i)
        arguments << SystemText::fromBytes(QByteArray(argv[i]));
    return arguments;
}

} // namespace Arguments
