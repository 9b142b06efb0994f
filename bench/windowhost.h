#ifndef WINDOWHOST_H
#define WINDOWHOST_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class MainWindow;
class QSocketNotifier;
class QTimer;
class QToolButton;

// The program's window in a process of its own, driven the way a user drives it: its buttons
// are clicked on commands that arrive, a line each, on standard input. It answers on standard
// output. A closed input closes the window.
//
//   shown <ns>            sent once the window is on screen (steady clock, nanoseconds)
//   serial <COMn> <baud>  picks the port and the rate's list position, clicks Connect; answers
//                         "serial 1" when the port is open, "serial 0" when not
//   pipe                  clicks the pipe's Connect; answers "pipe 1" or "pipe 0"
//   gap reset             starts timing the event loop; answers "gap 0"
//   gap                   answers "gap <ms>", the longest the event loop was away since the
//                         reset, and stops timing it
//   click <name> <ns>     clicks the button of that objectName, sent at <ns> (steady clock);
//                         answers "clicked <ms>", the time from then until the button painted
//                         itself as clicked, or "clicked -1" when there is no such button
//
// The event loop is timed by a timer of a few milliseconds, which runs only between the two gap
// commands so that it costs nothing while the window's idle figures are taken.
class WindowHost : public QObject
{
    Q_OBJECT

public:
    explicit WindowHost(MainWindow *window, QObject *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readCommands();
    void run(const QString &command);
    void click(const char *button);
    bool enabled(const char *button) const;
    void answer(const QByteArray &line);
    static qint64 steadyNs();
    void reportShown();
    void resetGap();
    void noteTick();
    void reportGap();
    void clickTimed(const QString &name, qint64 sentNs);
    void reportClicked();

    MainWindow *window;
    QSocketNotifier *input;
    QTimer *gapTimer;
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QByteArray pending;
    bool shownReported = false;
    // The button clicked by a timed click, until it has painted.
    QToolButton *clicked = nullptr;
    qint64 clickSentNs = 0;
};

#endif // WINDOWHOST_H
