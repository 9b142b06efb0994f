#include "mainwindow.h"
#include "baudrates.h"
#include "bridgeevents.h"
#include "eventlog.h"
#include "fontfit.h"
#include "mainwindowform.h"
#include "monitorview.h"
#include "portcombobox.h"

#include <QComboBox>
#include <QDockWidget>
#include <QEvent>
#include <QGroupBox>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolButton>

#include <iterator>
#include <utility>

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
{
    form->build(this);
    fontFit = new FontFit(this, {form->groupBox, form->groupBox_2});
    // Each box's tip tells its side's counts as they are when it shows.
    form->groupBox->installEventFilter(this);
    form->groupBox_2->installEventFilter(this);
    connect(&bridge, &Bridge::opened, this, &MainWindow::onOpened);
    connect(&bridge, &Bridge::dropped, this, [this](Bridge::Side from, qint64 bytes) {
        say(from, EventLog::Kind::Warning, BridgeEvents::droppedMeanwhile(bytes));
    });
    connect(&bridge, &Bridge::failed, this, &MainWindow::onFailed);
    connect(&bridge, &Bridge::lost, this, &MainWindow::onLost);
    connect(&bridge, &Bridge::changed, this, &MainWindow::updateControls);
    connect(&bridge, &Bridge::serving, this,
            [this] { tellPipe(EventLog::Kind::Change, BridgeEvents::serving()); });
    connect(&bridge, &Bridge::clientLeft, this, &MainWindow::onClientLeft);
    connect(&bridge, &Bridge::clientRefused, this, &MainWindow::onClientRefused);
    connect(&bridge, &Bridge::lineRestored, this, [this](const QString &what) {
        say(Bridge::Side::Device, EventLog::Kind::Change, what);
    });
    connect(&bridge, &Bridge::acceptFailed, this, [this](const QString &why) {
        tellPipe(EventLog::Kind::Failure, BridgeEvents::acceptFailed(why));
    });
    // A quiet server stays said until it reads again: what is typed meanwhile goes nowhere yet.
    connect(&bridge, &Bridge::serverQuiet, this, [this](bool quiet, const QString &what) {
        tellPipe(quiet ? EventLog::Kind::Warning : EventLog::Kind::Change, what,
                 quiet ? 0 : StatusMessageMs);
    });
    updateControls();
}

MainWindow::~MainWindow()
{
    // It goes while the bridge it watches is still there.
    delete monitor;
    delete form;
}

void MainWindow::updateControls()
{
    const bool open = bridge.isDeviceOpen();
    form->btnComConnect->setEnabled(!open);
    form->btnComDisconnect->setEnabled(open);
    const QList<QComboBox *> lists = {form->cmbPortName, form->cmbBaudRate, form->cmbDataBits,
                                      form->cmbParity, form->cmbStopBits};
    for (QComboBox *list : lists)
        list->setEnabled(!open);

    updatePipeButtons();
}

// While Connecting, serving, or waiting to try again, DisConnect is what gives up. Serving, the
// Connect button says whether a client is there, and which.
void MainWindow::updatePipeButtons()
{
    const PipeEnd::Link link = bridge.pipeLink();
    const bool linked = link != PipeEnd::Link::Closed || bridge.isRetrying(Bridge::Side::Pipe);
    form->btnPipeConnect->setEnabled(!linked);
    form->btnPipeDisconnect->setEnabled(linked);
    if (!bridge.isServing())
        return;
    const QString texts[] = {tr("Connect"), tr("Serving"), tr("Connected")};
    form->btnPipeConnect->setText(texts[int(link)]);
    form->btnPipeConnect->setToolTip(bridge.pipeClient());
}

// Retries are quiet: the box was shown once, when the user's click failed.
void MainWindow::on_btnComConnect_clicked()
{
    const QString portName = form->cmbPortName->currentText();
    if (!bridge.openDevice(portName, chosenSettings()))
        showOpenFailure(portName);
    else
        deviceAwaited = !bridge.isDeviceReady();
}

// The lists' positions are the settings, but for a rate added beyond the listed ones.
PortSettings MainWindow::chosenSettings() const
{
    PortSettings settings = {form->cmbBaudRate->currentIndex(), form->cmbDataBits->currentIndex(),
                             form->cmbParity->currentIndex(), form->cmbStopBits->currentIndex(),
                             flowControl};
    settings.DataTerminalReady = dataTerminalReady;
    settings.RequestToSend = requestToSend;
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
    // The form has no place for the modem lines: they are kept for every open, as the flow is.
    dataTerminalReady = settings.DataTerminalReady;
    requestToSend = settings.RequestToSend;
    fontFit->fit();
}

void MainWindow::setPipe(const Bridge::PipeOptions &options)
{
    bridge.setPipe(options);
    if (options.serve)
        setWindowTitle(
            QStringLiteral("%1 - %2").arg(tr("Tarvik"), tr("serving %1").arg(options.name)));
    else if (options.name != PipeEnd::DefaultPipeName)
        setWindowTitle(QStringLiteral("%1 - %2").arg(tr("Tarvik"), options.name));
}

void MainWindow::showMonitor(int breakMs)
{
    if (monitor != nullptr)
        return;
    auto *dock = new QDockWidget(tr("Monitor"), this);
    dock->setObjectName(QStringLiteral("monitorDock"));
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    monitor = new MonitorView(&bridge, dock);
    dock->setWidget(monitor);
    connect(monitor, &MonitorView::breakRequested, this, [this, breakMs] { sendBreak(breakMs); });
    // The form keeps its places and sizes above the monitor.
    const QSize formSize = size();
    const QRect pipeBox = form->groupBox_2->geometry();
    form->centralWidget->setMinimumWidth(formSize.width());
    form->centralWidget->setFixedHeight(pipeBox.bottom() + 1 + form->groupBox->geometry().top());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    form->statusBar->setSizeGripEnabled(true);
    resize(qMax(formSize.width(), MonitorWidth), formSize.height() + MonitorHeight);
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
    const QString reason = bridge.failureReason(Bridge::Side::Device);
    say(Bridge::Side::Device, EventLog::Kind::Failure, BridgeEvents::cannotOpen(reason));
    QMessageBox box(QMessageBox::Critical, tr("打开失败"),
                    tr("未能打开串口 ") + portName + tr("\n该串口设备不存在或已被占用"),
                    QMessageBox::Ok, this);
    box.setInformativeText(reason);
    // A process name in the reason is its program's to choose, markup or not.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::on_btnComDisconnect_clicked()
{
    deviceAwaited = false;
    bridge.closeDevice();
}

// The user did not ask for it, and may not be looking: the status bar keeps why for a while.
void MainWindow::onPipeDisConnect()
{
    form->statusBar->showMessage(tr("Pipe: %1").arg(bridge.failureReason(Bridge::Side::Pipe)),
                                 StatusMessageMs);
}

// Said for a few seconds and then gone: the status bar is empty otherwise.
void MainWindow::onOpened(Bridge::Side side)
{
    if (side != Bridge::Side::Pipe) {
        deviceAwaited = false;
        return;
    }
    form->statusBar->clearMessage();
    lastPipeFailure.clear();
}

// The terminal hears each reason once: with --reconnect the pipe is asked every second. A
// device's failures are told by the click that asked for it.
void MainWindow::onFailed(Bridge::Side side, const QString &what)
{
    if (side == Bridge::Side::Device && std::exchange(deviceAwaited, false))
        showOpenFailure(bridge.deviceName());
    if (side != Bridge::Side::Pipe)
        return;
    if (what != lastPipeFailure)
        say(side, EventLog::Kind::Failure, what);
    lastPipeFailure = what;
    form->statusBar->showMessage(tr("Pipe: %1").arg(bridge.failureReason(Bridge::Side::Pipe)),
                                 StatusMessageMs);
}

void MainWindow::onLost(Bridge::Side side, const QString &what)
{
    say(side, EventLog::Kind::Failure, what);
    if (side == Bridge::Side::Pipe)
        onPipeDisConnect();
}

void MainWindow::onClientLeft(const QString &who, const QString &why, qint64 dropped)
{
    tellPipe(EventLog::Kind::Change, BridgeEvents::clientLeft(who, why));
    if (dropped > 0)
        say(Bridge::Side::Pipe, EventLog::Kind::Warning, BridgeEvents::clientDropped(dropped));
}

void MainWindow::onClientRefused(const QString &who, const QString &why)
{
    tellPipe(EventLog::Kind::Warning, BridgeEvents::refused(who, why));
}

// The terminal hears it, and the status bar shows it for a while.
void MainWindow::tellPipe(EventLog::Kind kind, const QString &message, int shownMs)
{
    say(Bridge::Side::Pipe, kind, message);
    form->statusBar->showMessage(tr("Pipe: %1").arg(message), shownMs);
}

void MainWindow::logCounts() const
{
    EventLog::write(EventLog::Kind::Change, BridgeEvents::counted(bridge.counts()));
}

// A line in the terminal, after the side's name.
void MainWindow::say(Bridge::Side side, EventLog::Kind kind, const QString &message) const
{
    EventLog::write(kind, QStringLiteral("%1: %2").arg(bridge.sideName(side), message));
}

// The form stays as it is: a break is asked for from outside, and told in the log.
void MainWindow::sendBreak(int ms)
{
    const QString why = bridge.sendBreak(ms);
    if (why.isEmpty())
        say(Bridge::Side::Device, EventLog::Kind::Change, BridgeEvents::breakSent(ms));
    else
        say(Bridge::Side::Device, EventLog::Kind::Warning, BridgeEvents::noBreak(why));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QMainWindow::eventFilter(watched, event);
    const Bridge::Counts counts = bridge.counts();
    if (watched == form->groupBox)
        form->groupBox->setToolTip(
            tr("From the device: %1 bytes to the pipe, %2 dropped (pipe not connected)\n"
               "Lost on the line: %3")
                .arg(counts.deviceToPipe)
                .arg(counts.droppedFromDevice)
                .arg(counts.lostOnLine));
    else if (watched == form->groupBox_2)
        form->groupBox_2->setToolTip(
            tr("From the pipe: %1 bytes to the device, %2 dropped (device not open or full)")
                .arg(counts.pipeToDevice)
                .arg(counts.droppedFromPipe));
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::on_btnPipeConnect_clicked()
{
    bridge.openPipe();
}

void MainWindow::on_btnPipeDisconnect_clicked()
{
    bridge.closePipe();
    form->statusBar->clearMessage();
}
