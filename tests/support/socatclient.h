#ifndef SOCATCLIENT_H
#define SOCATCLIENT_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// A real client of a served pipe: socat joins its standard input and output to the socket, run
// as the given user so that the kernel tells the server who it is. Nobody runs in nogroup, with
// the one supplementary group given, as a service manager's SupplementaryGroups= gives it, or
// with none.
class SocatClient
{
public:
    enum class User { Us, Nobody };

    static constexpr int WaitMs = 10000;

    explicit SocatClient(const QString &path, User user = User::Us,
                         const QString &supplementaryGroup = QString());
    ~SocatClient();
    SocatClient(const SocatClient &) = delete;
    SocatClient &operator=(const SocatClient &) = delete;

    // Runs the event loop until the socket has given count bytes, or it ended.
    QByteArray receive(qsizetype count);
    // Runs the event loop until socat ended, or WaitMs passed.
    bool hasEnded();
    // How the process is named in the server's log: "process N (socat)".
    QString name() const;

    QProcess process;
    QByteArray received;
};

#endif // SOCATCLIENT_H
