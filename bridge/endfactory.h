#ifndef ENDFACTORY_H
#define ENDFACTORY_H

#include "pipeoptions.h"
#include "portsettings.h"

#include <QString>

#include <memory>

class DeviceEnd;
class PipeEnd;

// Where the kind of each end is chosen, from what the user named: a new kind of end adds its
// files and a line here, and the bridge drives it as it drives the others.
namespace EndFactory {

// Closed, to be opened with these settings; it tells its events as it is read.
std::unique_ptr<DeviceEnd> makeDevice(const QString &name, const PortSettings &settings);
// Closed, with the name and the access given.
std::unique_ptr<PipeEnd> makePipe(const PipeOptions &options);

} // namespace EndFactory

#endif // ENDFACTORY_H
