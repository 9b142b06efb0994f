#include "mainwindow.h"
#include "mainwindowform.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , form(new MainWindowForm)
{
    form->build(this);
}

MainWindow::~MainWindow()
{
    delete form;
}

void MainWindow::on_btnComConnect_clicked() {}
void MainWindow::on_btnComDisconnect_clicked() {}
void MainWindow::OnPipeReadReady(QByteArray) {}
void MainWindow::readcomslot() {}
void MainWindow::onPipeDisConnect() {}
void MainWindow::on_btnPipeConnect_clicked() {}
void MainWindow::on_btnPipeDisconnect_clicked() {}
