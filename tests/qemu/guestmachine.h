#ifndef GUESTMACHINE_H
#define GUESTMACHINE_H

#include <QString>
#include <QStringList>

// The machine that both guest tests boot: QEMU's PC with the guest's kernel and initramfs, its
// console on ttyS0; each test adds the UARTs' back ends.
namespace GuestMachine {

constexpr char Program[] = "qemu-system-x86_64";
// TCG boots in seconds on an idle machine; a busy one takes many times that.
constexpr int BootLimitMs = 300000;
constexpr int AnswerLimitMs = 60000;
constexpr int PowerOffLimitMs = 30000;

// No KVM on these machines: TCG alone, one CPU, no devices but the UARTs the test adds. The
// initramfs, Qt's widgets and ICU's data among it, is unpacked into the guest's memory: room
// for it twice.
inline QStringList arguments(const QString &kernel, const QString &initrd)
{
    return {QStringLiteral("-machine"),
            QStringLiteral("pc"),
            QStringLiteral("-accel"),
            QStringLiteral("tcg"),
            QStringLiteral("-m"),
            QStringLiteral("512M"),
            QStringLiteral("-nodefaults"),
            QStringLiteral("-no-user-config"),
            QStringLiteral("-display"),
            QStringLiteral("none"),
            QStringLiteral("-no-reboot"),
            QStringLiteral("-kernel"),
            kernel,
            QStringLiteral("-initrd"),
            initrd,
            QStringLiteral("-append"),
            QStringLiteral("console=ttyS0,115200 quiet loglevel=1 panic=-1 rdinit=/init")};
}

} // namespace GuestMachine

#endif // GUESTMACHINE_H
