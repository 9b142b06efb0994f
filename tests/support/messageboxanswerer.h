#ifndef MESSAGEBOXANSWERER_H
#define MESSAGEBOXANSWERER_H

#include <QObject>
#include <QString>
#include <QTimer>

// Answers every modal message box that opens while it exists, as a user clicking OK would,
// and remembers how many there were and the text of the last one.
class MessageBoxAnswerer : public QObject
{
public:
    static constexpr int LookIntervalMs = 10;

    explicit MessageBoxAnswerer(QObject *parent = nullptr);

    int count() const { return answered; }
    QString lastText() const { return text; }

private:
    void answer();

    QTimer timer;
    int answered = 0;
    QString text;
};

#endif // MESSAGEBOXANSWERER_H
