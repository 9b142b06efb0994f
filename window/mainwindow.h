#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

struct MainWindowForm;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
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
    MainWindowForm *form;
};

#endif // MAINWINDOW_H
