#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "pipesocket.h"

#include <QByteArray>
#include <QMainWindow>

#include <memory>

class QTimer;
class SerialPort;
struct MainWindowForm;

// Joins the serial port to the pipe: opens and closes both sides from the
// buttons, keeps the controls in step with their states and moves the bytes.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int SerialPollIntervalMs = 10;
    static constexpr int SerialTimeoutMs = 10;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_btnComConnect_clicked();
    void on_btnComDisconnect_clicked();
    void OnPipeReadReady(QByteArray data);
    void readcomslot();
    void onPipeDisConnect();
    void on_btnPipeConnect_clicked();
    void on_btnPipeDisconnect_clicked();

private:
    void updateControls();
    bool serialOpen() const;
    void showOpenFailure(const QString &portName);

    // Declared so that, once the destructor has deleted the form, the pipe link
    // goes before the serial port and both go before the widgets.
    MainWindowForm *form;
    std::unique_ptr<SerialPort> serialPort;
    QTimer *comReadTimer;
    PipeSocket pipeSocket;
};

#endif // MAINWINDOW_H
