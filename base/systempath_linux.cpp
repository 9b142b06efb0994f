/*
 * Measures the path in the bytes the system would be handed, not in QString's characters, against
 * the limits on the whole path and on each name between slashes.
 */
#include "systempath.h"
#include "systemtext.h"

#include <QByteArray>
#include <QList>

#include <climits>

namespace SystemPath {

QString problem(const QString &path)
{
    const QByteArray bytes = SystemText::toBytes(path);
    // PATH_MAX counts the closing zero byte as well: with 4096, a path of 4095 bytes passes and
    // one of 4096 does not.
    if (bytes.size() >= PATH_MAX)
        return QStringLiteral("the path is longer than the system takes (%1 bytes)")
            .arg(PATH_MAX - 1);
    for (const QByteArray &name : bytes.split('/')) {
        if (name.size() > NAME_MAX)
            return QStringLiteral("a name in the path is longer than the system takes (%1 bytes)")
                .arg(NAME_MAX);
    }
    return QString();
}

} // namespace SystemPath
