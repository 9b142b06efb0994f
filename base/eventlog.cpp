#include "eventlog.h"
#include "systemtext.h"

#include <QDateTime>

#include <cstdio>

namespace EventLog {

// Whether standard error is the journal's stream, as systemd tells a service it starts.
bool toJournal();

namespace {

const char *priority(Kind kind)
{
    switch (kind) {
    case Kind::Failure:
        return "<3>";
    case Kind::Warning:
        return "<4>";
    default:
        return "<6>";
    }
}

void takeMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    write(type == QtWarningMsg ? Kind::Warning : Kind::Failure, message);
}

} // namespace

// A line that cannot be written, its reader gone, is skipped: the bridge goes on.
void write(Kind kind, const QString &text)
{
    static const bool journal = toJournal();
    const QString start =
        journal ? QLatin1String(priority(kind))
                : QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ');
    const QByteArray line = SystemText::toBytes(start + SystemText::printable(text)) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void takeQtMessages()
{
    qInstallMessageHandler(takeMessage);
}

} // namespace EventLog
