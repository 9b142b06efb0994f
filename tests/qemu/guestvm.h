#ifndef GUESTVM_H
#define GUESTVM_H

#include "guestmachine.h"

#include <QProcess>
#include <QStringList>

// The guest under QEMU, booted from the kernel and initramfs that run.sh names, its console on
// the back end given (the chardev and -serial arguments) and its COM2 on nothing. Killed when it
// goes, so that a failed test leaves no machine behind.
class GuestVm
{
public:
    enum Start {
        Running,
        // Its processor held until resume(), so that nothing the guest says is sent before its
        // console is joined: QEMU's monitor then takes commands on its standard input.
        Held
    };

    explicit GuestVm(const QStringList &console, Start start = Running)
    {
        QStringList hold;
        if (start == Held) {
            hold = QStringList{"-S", "-monitor", "stdio"};
            qemu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            qemu.setStandardOutputFile(QProcess::nullDevice());
        } else {
            qemu.setProcessChannelMode(QProcess::ForwardedChannels);
        }
        qemu.start(QLatin1String(GuestMachine::Program),
                   GuestMachine::arguments(qEnvironmentVariable("TARVIK_QEMU_KERNEL"),
                                           qEnvironmentVariable("TARVIK_QEMU_INITRD")) +
                       console + QStringList{"-serial", "null"} + hold);
    }
    // Lets a held guest run.
    bool resume()
    {
        const QByteArray command("cont\n");
        return qemu.waitForStarted() && qemu.write(command) == command.size() &&
               qemu.waitForBytesWritten();
    }
    ~GuestVm()
    {
        qemu.kill();
        qemu.waitForFinished();
    }
    GuestVm(const GuestVm &) = delete;
    GuestVm &operator=(const GuestVm &) = delete;

    bool hasEnded(int limitMs)
    {
        return qemu.state() == QProcess::NotRunning || qemu.waitForFinished(limitMs);
    }

    QProcess qemu;
};

#endif // GUESTVM_H
