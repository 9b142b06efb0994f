#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

MessageBoxAnswerer::MessageBoxAnswerer(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(LookIntervalMs);
    connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
    timer.start();
}

void MessageBoxAnswerer::answer()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    text = box->text();
    ++answered;
    box->button(QMessageBox::Ok)->click();
}
