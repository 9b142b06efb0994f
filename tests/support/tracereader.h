#ifndef TRACEREADER_H
#define TRACEREADER_H

#include <QByteArray>
#include <QStringList>

// A trace read back as a script would read it: the bytes of each direction in the order they
// crossed, the event lines' texts, and what did not parse.
struct TraceReader
{
    QByteArray deviceToPipe;
    QByteArray pipeToDevice;
    QStringList events;
    QStringList unreadable;
    // The length each chunk's first line gave, against the bytes its lines held.
    bool lengthsAgree = true;

    static TraceReader read(const QByteArray &trace);
};

#endif // TRACEREADER_H
