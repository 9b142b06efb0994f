#ifndef PTYDEVICE_H
#define PTYDEVICE_H

#include <string>

// A pseudo-terminal standing in for the serial device: the program under test opens the slave,
// found as <directory>/<name>, and the benchmark plays the far end of the line on the master.
class PtyDevice
{
public:
    explicit PtyDevice(const std::string &directory, const std::string &name);
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool isOpen() const { return master >= 0; }
    int masterFd() const { return master; }
    // The terminal's own device file, /dev/pts/<n>.
    const std::string &slavePath() const { return slaveName; }

private:
    bool setUp(const std::string &alias);

    int master = -1;
    // Held open so that the line keeps its raw settings between the programs that open it.
    int slave = -1;
    std::string slaveName;
};

#endif // PTYDEVICE_H
