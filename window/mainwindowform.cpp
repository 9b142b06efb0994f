#include "mainwindowform.h"
#include "baudrates.h"
#include "portcombobox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QStatusBar>
#include <QStringList>
#include <QToolButton>

namespace {

constexpr int WindowWidth = 491;
constexpr int WindowHeight = 202;
constexpr int ButtonWidth = 71;
constexpr int ButtonHeight = 24;
constexpr int RowSpacing = 6;
constexpr int DefaultBaudIndex = BAUD9600;
constexpr int DefaultDataBitsIndex = DATA_8;

QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source, nullptr);
}

template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

QToolButton *button(QWidget *parent, const char *name, int x, int y)
{
    auto *b = named(new QToolButton(parent), name);
    b->setGeometry(QRect(x, y, ButtonWidth, ButtonHeight));
    return b;
}

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList translated;
    for (const char *item : items)
        translated << text(item);
    return translated;
}

// The item order is the serial adapter's enumeration order: a list index is
// handed over unchanged as the setting, so these must never be sorted.
void fill(QComboBox *list, std::initializer_list<const char *> items)
{
    list->clear();
    list->insertItems(0, texts(items));
}

void fillWithRates(QComboBox *list)
{
    QStringList texts;
    for (const qint32 rate : BaudRates)
        texts << text(QByteArray::number(rate).constData());
    list->clear();
    list->insertItems(0, texts);
}

} // namespace

void MainWindowForm::build(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(WindowWidth, WindowHeight);
    window->setMinimumSize(QSize(WindowWidth, WindowHeight));
    window->setMaximumSize(QSize(WindowWidth, WindowHeight));
    window->setLayoutDirection(Qt::LeftToRight);

    centralWidget = named(new QWidget(window), "centralWidget");
    buildSerialGroup();
    buildPipeGroup();
    window->setCentralWidget(centralWidget);

    statusBar = named(new QStatusBar(window), "statusBar");
    // The window has one size: a grip would offer to change it.
    statusBar->setSizeGripEnabled(false);
    window->setStatusBar(statusBar);

    applyTexts(window);
    cmbBaudRate->setCurrentIndex(DefaultBaudIndex);
    cmbDataBits->setCurrentIndex(DefaultDataBitsIndex);

    QMetaObject::connectSlotsByName(window);
}

void MainWindowForm::buildSerialGroup()
{
    groupBox = named(new QGroupBox(centralWidget), "groupBox");
    groupBox->setGeometry(QRect(10, 10, 471, 91));
    btnComConnect = button(groupBox, "btnComConnect", 270, 60);
    btnComDisconnect = button(groupBox, "btnComDisconnect", 360, 60);
    buildSettingsRow();
}

void MainWindowForm::buildSettingsRow()
{
    layoutWidget = named(new QWidget(groupBox), "layoutWidget");
    layoutWidget->setGeometry(QRect(11, 21, 451, 22));
    horizontalLayout = named(new QHBoxLayout(layoutWidget), "horizontalLayout");
    horizontalLayout->setSpacing(RowSpacing);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    auto add = [this](auto *widget) {
        horizontalLayout->addWidget(widget);
        return widget;
    };
    label = add(named(new QLabel(layoutWidget), "label"));
    cmbPortName = add(named(new PortComboBox(layoutWidget), "cmbPortName"));
    label_2 = add(named(new QLabel(layoutWidget), "label_2"));
    cmbBaudRate = add(named(new QComboBox(layoutWidget), "cmbBaudRate"));
    label_3 = add(named(new QLabel(layoutWidget), "label_3"));
    cmbDataBits = add(named(new QComboBox(layoutWidget), "cmbDataBits"));
    label_4 = add(named(new QLabel(layoutWidget), "label_4"));
    cmbParity = add(named(new QComboBox(layoutWidget), "cmbParity"));
    label_5 = add(named(new QLabel(layoutWidget), "label_5"));
    cmbStopBits = add(named(new QComboBox(layoutWidget), "cmbStopBits"));
}

void MainWindowForm::buildPipeGroup()
{
    groupBox_2 = named(new QGroupBox(centralWidget), "groupBox_2");
    // It ends as close below its buttons as the serial box does: deeper, its frame would reach
    // under the status bar once a larger font makes that taller.
    groupBox_2->setGeometry(QRect(10, 120, 471, 51));
    btnPipeConnect = button(groupBox_2, "btnPipeConnect", 270, 20);
    btnPipeDisconnect = button(groupBox_2, "btnPipeDisconnect", 360, 20);
}

void MainWindowForm::applyTexts(QMainWindow *window)
{
    window->setWindowTitle(text("Tarvik"));
    groupBox->setTitle(text("串口"));
    btnComConnect->setText(text("Connect"));
    btnComDisconnect->setText(text("DisConnect"));
    label->setText(text("串口"));
    cmbPortName->setFixedPorts(
        texts({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    label_2->setText(text("波特率"));
    fillWithRates(cmbBaudRate);
    label_3->setText(text("数据位"));
    fill(cmbDataBits, {"5", "6", "7", "8"});
    label_4->setText(text("校验位"));
    fill(cmbParity, {"无", "奇", "偶"});
    label_5->setText(text("停止位"));
    fill(cmbStopBits, {"1", "1.5", "2"});
    groupBox_2->setTitle(text("Pipe连接"));
    btnPipeConnect->setText(text("Connect"));
    btnPipeDisconnect->setText(text("DisConnect"));
}
