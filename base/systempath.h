#ifndef SYSTEMPATH_H
#define SYSTEMPATH_H

#include <QString>

namespace SystemPath {

// Why path cannot name a file on this system at all (too long, say), in a few words for the
// user; empty when it can. Asked before anything is opened: the system's own reason would name
// something else.
QString problem(const QString &path);

} // namespace SystemPath

#endif // SYSTEMPATH_H
