#ifndef TRACETAP_H
#define TRACETAP_H

#include "traceformat.h"

#include <QByteArray>
#include <QString>

// Whoever sees what crosses as the trace does, beside the trace's file: told on the bridge's own
// thread, as each chunk crosses, so it keeps what it needs at once and returns.
class TraceTap
{
public:
    virtual ~TraceTap() = default;
    virtual void chunk(TraceFormat::Direction direction, const QByteArray &bytes) = 0;
    virtual void event(const QString &text) = 0;
};

#endif // TRACETAP_H
