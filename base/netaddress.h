#ifndef NETADDRESS_H
#define NETADDRESS_H

#include <QString>
#include <QStringList>

// An end reached over the network, as the user names it: "tcp://127.0.0.1:5555",
// "rfc2217://board7:4001", "tcp://[::1]:5555", or "tcp://:5555" for a server on loopback.
// Checked before anything is opened, so that a bad URL stops the program with its reason.
struct NetAddress
{
    // Lower case, without "://".
    QString scheme;
    // Without brackets; empty when left out.
    QString host;
    quint16 port = 0;

    // As users write it, the host of an IPv6 address in brackets.
    QString toString() const;
    // Whether the text is meant as a URL at all, rather than a path or a pipe's name.
    static bool isUrl(const QString &text);
    // The URL, one of whose schemes it must have; *problem says why it is none, and is empty
    // when it is one.
    static NetAddress parse(const QString &text, const QStringList &schemes, QString *problem);
};

#endif // NETADDRESS_H
