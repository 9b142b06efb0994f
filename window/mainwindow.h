#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "pipesocket.h"
#include "portsettings.h"
#include "route.h"

#include <QByteArray>
#include <QMainWindow>

#include <memory>

class FontFit;
class QTimer;
class SerialPort;
struct MainWindowForm;

// Joins the serial port to the pipe: opens and closes both sides from the
// buttons and keeps the controls in step with their states; its route moves the bytes.
//
// The slots keep the names the window has always had: the form connects the buttons by them.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int SerialTimeoutMs = 10;
    // How long the status bar says why the pipe did not connect.
    static constexpr int StatusMessageMs = 8000;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Starts the lists at these settings. A device or rate that the lists do not hold is added
    // at the end and chosen, so that the window shows what will be opened.
    void preset(const QString &portName, const PortSettings &settings);
    // The title names a pipe other than the usual one.
    void setPipeName(const QString &name);
    // The one other account whose pipe, and whose server of it, is taken.
    void setPipeOwner(const QString &userName) { pipeSocket.setAllowedOwner(userName); }
    // Both Connect buttons, clicked for the user.
    void connectBoth();
    // A side that fails or goes away is tried again every RetryIntervalMs until it is back or
    // its DisConnect is clicked.
    void setReconnect(bool on) { reconnect = on; }

    static constexpr int RetryIntervalMs = 1000;

private slots:
    void on_btnComConnect_clicked();
    void on_btnComDisconnect_clicked();
    void onPipeDisConnect();
    void on_btnPipeConnect_clicked();
    void on_btnPipeDisconnect_clicked();

private:
    void updateControls();
    bool serialOpen() const;
    void showOpenFailure(const QString &portName);
    void onPipeStateChanged(PipeSocket::LinkState state);
    void onPipeAttemptFailed();
    PortSettings chosenSettings() const;
    bool openSerial(const QString &portName, const PortSettings &settings);
    void retryDevice();
    void onDeviceLost();

    // Declared so that, once the destructor has deleted the form, the route and the pipe
    // link go before the serial port and all go before the widgets.
    MainWindowForm *form;
    FontFit *fontFit;
    std::unique_ptr<SerialPort> serialPort;
    PipeSocket pipeSocket;
    Route route;
    qint32 flowControl = FLOW_OFF;
    bool reconnect = false;
    QTimer *pipeRetry;
    QTimer *deviceRetry;
    QString lastPortName;
    QString lastPipeFailure;
    PortSettings lastSettings = {};
};

#endif // MAINWINDOW_H
