#ifndef ARGUMENTS_H
#define ARGUMENTS_H

#include <QStringList>

namespace Arguments {

// As the bytes given: a device or socket path need not be UTF-8, and decoded it would name
// another file.
QStringList raw(int argc, char *argv[]);

} // namespace Arguments

#endif // ARGUMENTS_H
