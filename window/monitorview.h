#ifndef MONITORVIEW_H
#define MONITORVIEW_H

#include "bridge.h"
#include "monitorfeed.h"
#include "ratehistory.h"

#include <QTextCharFormat>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTextCursor;
class QTimer;
class QToolButton;
class Sparkline;

// What passes the bridge, live, below the window's form: each side's state, the counts, rates and
// modem lines, and the trace's lines as they cross. It is fed as the trace is, never on the way
// of the bytes: it takes what the feed holds at most RepaintsPerSecond times a second, and keeps
// the last ScrollbackLines lines.
class MonitorView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RepaintsPerSecond = 20;
    static constexpr int ScrollbackLines = 5000;
    static constexpr int StateMs = 200;

    explicit MonitorView(Bridge *bridge, QWidget *parent = nullptr);
    ~MonitorView() override;

    // The lines shown, in the trace's format.
    QString lines() const;
    // False with why in error when the file cannot be written.
    bool save(const QString &path, QString *error) const;
    qint64 notShown() const { return notShownTotal; }

signals:
    void breakRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildStates();
    QWidget *buildLines();
    QWidget *buildTraceButtons();
    void takeLines();
    void append(const std::vector<MonitorFeed::Entry> &entries);
    void trimScrollback(QTextCursor *cursor);
    void updateStates();
    void updateModemLines();
    void updateRates();
    void setOutputLine(DeviceEnd::ModemLine line, bool on);
    void clear();
    void askWhereToSave();
    QString deviceState() const;
    QString pipeState() const;

    Bridge *bridge;
    MonitorFeed feed;
    RateHistory fromDevice;
    RateHistory fromPipe;
    qint64 notShownTotal = 0;
    bool deviceGone = false;
    QTimer *repaintTimer;
    QTimer *stateTimer;
    QTimer *rateTimer;
    QLabel *device;
    QLabel *pipe;
    QLabel *counts;
    QLabel *rates;
    Sparkline *deviceRate;
    Sparkline *pipeRate;
    QList<QLabel *> lamps;
    QToolButton *dtr;
    QToolButton *rts;
    QToolButton *breakButton;
    QPlainTextEdit *trace;
    QToolButton *pause;
    QLabel *notShownLabel;
    QTextCharFormat deviceFormat;
    QTextCharFormat pipeFormat;
    QTextCharFormat eventFormat;
};

#endif // MONITORVIEW_H
