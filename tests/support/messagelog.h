#ifndef MESSAGELOG_H
#define MESSAGELOG_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the warnings (and worse) that reach Qt's message output while it lives; debug and
// info output passes on.
class MessageLog
{
public:
    explicit MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    int count() const { return lines.size(); }
    QString text() const { return lines.join(QLatin1Char('\n')); }
    // The lines that contain part.
    QStringList matching(const QString &part) const;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message);

    static inline MessageLog *current = nullptr;
    QtMessageHandler previous = nullptr;
    QStringList lines;
};

#endif // MESSAGELOG_H
