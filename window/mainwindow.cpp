#include "mainwindow.h"
#include "baudrates.h"
#include "eventlog.h"
#include "fontfit.h"
#include "mainwindowform.h"
#include "portcombobox.h"
#include "serialport.h"

#include <QComboBox>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <iterator>

namespace {

// Mark and space parity, after the three the list offers.
const char *const ExtraParities[] = {"标记", "空格"};

void selectOrAdd(QComboBox *list, const QString &item)
{
    int index = list->findText(item);
    if (index < 0) {
        list->addItem(item);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , form(new MainWindowForm)
    , fontFit(nullptr)
    , route(&pipeSocket)
    , pipeRetry(new QTimer(this))
    , deviceRetry(new QTimer(this))
{
    for (QTimer *retry : {pipeRetry, deviceRetry}) {
        retry->setSingleShot(true);
        retry->setInterval(RetryIntervalMs);
    }
    connect(pipeRetry, &QTimer::timeout, this, [this] { pipeSocket.open(); });
    connect(deviceRetry, &QTimer::timeout, this, &MainWindow::retryDevice);
    form->build(this);
    fontFit = new FontFit(this, {form->groupBox, form->groupBox_2});

    connect(&pipeSocket, &PipeSocket::PipeSocket_PipeBrokenSign, this,
            &MainWindow::onPipeDisConnect);
    connect(&pipeSocket, &PipeSocket::stateChanged, this, &MainWindow::onPipeStateChanged);
    connect(&pipeSocket, &PipeSocket::attemptFailed, this, &MainWindow::onPipeAttemptFailed);

    updateControls();
}

MainWindow::~MainWindow()
{
    delete form;
}

bool MainWindow::serialOpen() const
{
    return serialPort && serialPort->isOpen();
}

void MainWindow::updateControls()
{
    const bool open = serialOpen();
    form->btnComConnect->setEnabled(!open);
    form->btnComDisconnect->setEnabled(open);
    const QList<QComboBox *> lists = {form->cmbPortName, form->cmbBaudRate, form->cmbDataBits,
                                      form->cmbParity, form->cmbStopBits};
    for (QComboBox *list : lists)
        list->setEnabled(!open);

    // While Connecting, or waiting to try again, DisConnect is what gives up the wait.
    const bool linked = pipeSocket.state() != PipeSocket::Disconnected || pipeRetry->isActive();
    form->btnPipeConnect->setEnabled(!linked);
    form->btnPipeDisconnect->setEnabled(linked);
}

void MainWindow::on_btnComConnect_clicked()
{
    const QString portName = form->cmbPortName->currentText();
    if (!openSerial(portName, chosenSettings())) {
        showOpenFailure(portName);
        if (reconnect)
            deviceRetry->start();
        return;
    }
    updateControls();
}

bool MainWindow::openSerial(const QString &portName, const PortSettings &settings)
{
    lastPortName = portName;
    lastSettings = settings;
    // The old object is deleted here, before the new one opens: it may still
    // hold the very device that is being reopened.
    route.setSerialPort(nullptr);
    serialPort = std::make_unique<SerialPort>(portName, settings, SerialPort::EventDriven);
    connect(serialPort.get(), &SerialPort::deviceLost, this, &MainWindow::onDeviceLost);
    return route.openSerialPort(serialPort.get());
}

// Quietly: the box was shown once, when the user's click failed. A port that did not open is
// asked again, so that it says each reason once; one whose device went away is made anew.
void MainWindow::retryDevice()
{
    const bool opened = serialPort && !serialPort->isOpen()
                            ? route.openSerialPort(serialPort.get())
                            : openSerial(lastPortName, lastSettings);
    if (opened)
        updateControls();
    else
        deviceRetry->start();
}

void MainWindow::onDeviceLost()
{
    EventLog::write(EventLog::Kind::Failure,
                    QStringLiteral("device %1: the device went away").arg(lastPortName));
    if (reconnect)
        deviceRetry->start();
}

// The lists' positions are the settings, but for a rate added beyond the listed ones.
PortSettings MainWindow::chosenSettings() const
{
    PortSettings settings = {form->cmbBaudRate->currentIndex(),
                             form->cmbDataBits->currentIndex(),
                             form->cmbParity->currentIndex(),
                             form->cmbStopBits->currentIndex(),
                             flowControl,
                             SerialTimeoutMs};
    if (settings.BaudRate >= qint32(std::size(BaudRates))) {
        settings.BaudRate = BAUD9600;
        settings.CustomBaudRate = form->cmbBaudRate->currentText().toInt();
    }
    return settings;
}

void MainWindow::preset(const QString &portName, const PortSettings &settings)
{
    if (!portName.isEmpty())
        form->cmbPortName->choose(portName);
    if (settings.CustomBaudRate > 0)
        selectOrAdd(form->cmbBaudRate, QString::number(settings.CustomBaudRate));
    else
        form->cmbBaudRate->setCurrentIndex(settings.BaudRate);
    form->cmbDataBits->setCurrentIndex(settings.DataBits);
    // Mark and space keep their enumeration's positions after the three the list offers.
    if (settings.Parity >= PAR_MARK && form->cmbParity->count() == PAR_MARK) {
        for (const char *parity : ExtraParities)
            form->cmbParity->addItem(tr(parity));
    }
    form->cmbParity->setCurrentIndex(settings.Parity);
    form->cmbStopBits->setCurrentIndex(settings.StopBits);
    flowControl = settings.FlowControl;
    fontFit->fit();
}

void MainWindow::setPipeName(const QString &name)
{
    pipeSocket.setPipeName(name);
    if (name != PipeSocket::DefaultPipeName)
        setWindowTitle(QStringLiteral("%1 - %2").arg(tr("Tarvik"), name));
}

void MainWindow::connectBoth()
{
    // The pipe first: a device that does not open holds the click in its message box.
    form->btnPipeConnect->click();
    form->btnComConnect->click();
}

// A user who started the program from the desktop's menu sees no terminal: the box says why.
void MainWindow::showOpenFailure(const QString &portName)
{
    EventLog::write(
        EventLog::Kind::Failure,
        QStringLiteral("device %1: cannot open: %2").arg(portName, serialPort->failureReason()));
    QMessageBox box(QMessageBox::Critical, tr("打开失败"),
                    tr("未能打开串口 ") + portName + tr("\n该串口设备不存在或已被占用"),
                    QMessageBox::Ok, this);
    box.setInformativeText(serialPort->failureReason());
    // A process name in the reason is its program's to choose, markup or not.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::on_btnComDisconnect_clicked()
{
    deviceRetry->stop();
    if (serialPort)
        serialPort->close();
    route.setSerialPort(serialPort.get());
    updateControls();
}

// The user did not ask for it, and may not be looking: the status bar keeps why for a while.
void MainWindow::onPipeDisConnect()
{
    EventLog::write(
        EventLog::Kind::Failure,
        QStringLiteral("pipe %1: broken: %2").arg(pipeSocket.location(), pipeSocket.errorString()));
    form->statusBar->showMessage(tr("Pipe: %1").arg(pipeSocket.errorString()), StatusMessageMs);
    if (reconnect)
        pipeRetry->start();
    updateControls();
}

// Said for a few seconds and then gone: the status bar is empty otherwise.
void MainWindow::onPipeStateChanged(PipeSocket::LinkState state)
{
    if (state == PipeSocket::Connected) {
        form->statusBar->clearMessage();
        lastPipeFailure.clear();
    }
    updateControls();
}

// The terminal hears each reason once: with --reconnect the pipe is asked every second.
void MainWindow::onPipeAttemptFailed()
{
    if (pipeSocket.errorString() != lastPipeFailure)
        EventLog::write(EventLog::Kind::Failure,
                        QStringLiteral("pipe %1: cannot connect: %2")
                            .arg(pipeSocket.location(), pipeSocket.errorString()));
    lastPipeFailure = pipeSocket.errorString();
    form->statusBar->showMessage(tr("Pipe: %1").arg(pipeSocket.errorString()), StatusMessageMs);
    if (reconnect)
        pipeRetry->start();
    updateControls();
}

void MainWindow::on_btnPipeConnect_clicked()
{
    pipeSocket.open();
    updateControls();
}

void MainWindow::on_btnPipeDisconnect_clicked()
{
    pipeSocket.close();
    pipeRetry->stop();
    form->statusBar->clearMessage();
    updateControls();
}
