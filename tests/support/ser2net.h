#ifndef SER2NET_H
#define SER2NET_H

#include <QProcess>
#include <QString>

// ser2net serving one device by RFC 2217 on 127.0.0.1, in the foreground, its configuration in
// a directory the test owns.
class Ser2net
{
public:
    static const QString Program;

    Ser2net(const QString &device, quint16 port, const QString &directory);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    static bool isInstalled();
    // A port of 127.0.0.1 that nothing listens on now.
    static quint16 unusedPort();
    static bool listening(quint16 port);

    // Until it listens.
    bool start();
    void stop();

private:
    QProcess process;
    QString config;
    quint16 port;
};

#endif // SER2NET_H
