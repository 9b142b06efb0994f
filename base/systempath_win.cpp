#include "systempath.h"

namespace SystemPath {

// A COM name or a \\.\ device name reaches CreateFileW as it is, which gives its own reasons.
QString problem(const QString &)
{
    return QString();
}

} // namespace SystemPath
