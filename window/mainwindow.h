#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "bridge.h"
#include "eventlog.h"
#include "portsettings.h"

#include <QByteArray>
#include <QMainWindow>

#include <memory>

class FontFit;
class TraceFile;
struct MainWindowForm;

// Joins the serial port to the pipe: its buttons open and close the bridge's two sides, and the
// controls follow their states.
//
// The slots keep the names the window has always had: the form connects the buttons by them.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // How long the status bar says why the pipe did not connect.
    static constexpr int StatusMessageMs = 8000;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Starts the lists at these settings. A device or rate that the lists do not hold is added
    // at the end and chosen, so that the window shows what will be opened.
    void preset(const QString &portName, const PortSettings &settings);
    // Which end of the pipe the window is, and for whom. The title names a pipe other than the
    // usual one, and one that is served.
    void setPipe(const Bridge::PipeOptions &options);
    // Every chunk that crosses goes to the trace too; the window does not own it.
    void setTrace(TraceFile *trace) { bridge.setTrace(trace); }
    // One line with what crossed and what was dropped each way, to the log.
    void logCounts() const;
    // Holds the device's line in break for ms milliseconds, and says so in the log, or why not.
    void sendBreak(int ms);
    // Both Connect buttons, clicked for the user.
    void connectBoth();
    // A side that fails or goes away is tried again every Bridge::SideRetryMs until it is back or
    // its DisConnect is clicked.
    void setReconnect(bool on) { bridge.setReconnect(on); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_btnComConnect_clicked();
    void on_btnComDisconnect_clicked();
    void onPipeDisConnect();
    void on_btnPipeConnect_clicked();
    void on_btnPipeDisconnect_clicked();

private:
    void updateControls();
    void updatePipeButtons();
    void onClientLeft(const QString &who, const QString &why, qint64 dropped);
    void onClientRefused(const QString &who, const QString &why);
    // For shownMs, or until another message when 0.
    void say(Bridge::Side side, EventLog::Kind kind, const QString &message) const;
    void tellPipe(EventLog::Kind kind, const QString &message, int shownMs = StatusMessageMs);
    void showOpenFailure(const QString &portName);
    void onOpened(Bridge::Side side);
    void onFailed(Bridge::Side side, const QString &what);
    void onLost(Bridge::Side side, const QString &what);
    PortSettings chosenSettings() const;

    // Declared so that, once the destructor has deleted the form, the bridge goes before the
    // widgets.
    MainWindowForm *form;
    FontFit *fontFit;
    Bridge bridge;
    qint32 flowControl = FLOW_OFF;
    qint32 dataTerminalReady = LINE_AS_OPENED;
    qint32 requestToSend = LINE_AS_OPENED;
    QString lastPipeFailure;
    // A click opened a device that is still being reached: how that ends is the click's to tell.
    bool deviceAwaited = false;
};

#endif // MAINWINDOW_H
