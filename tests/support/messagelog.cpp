#include "messagelog.h"

MessageLog::MessageLog()
{
    current = this;
    previous = qInstallMessageHandler(record);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

QStringList MessageLog::matching(const QString &part) const
{
    return lines.filter(part);
}

void MessageLog::record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        current->previous(type, context, message);
    else
        current->lines.append(message);
}
