#ifndef PORTLISTING_H
#define PORTLISTING_H

#include "portlist.h"

#include <QString>
#include <QStringList>

// What `tarvik --list` prints: one line a port, its fields apart by a tab, so that `cut -f1`
// gives the names to pass to --port: the name, the device, its description, the USB
// vendor:product, the serial number, and who holds it; "-" for a field the system does not tell.
// Nothing is opened to find them.
namespace PortListing {

QString line(const PortList::Port &port, const QString &holder);
QStringList lines();

} // namespace PortListing

#endif // PORTLISTING_H
