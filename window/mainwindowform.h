#ifndef MAINWINDOWFORM_H
#define MAINWINDOWFORM_H

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QStatusBar;
class QToolButton;
class QWidget;
class PortComboBox;

// The window's widgets, built by hand. The members point into the window's own
// widget tree and own nothing: Qt's parent ownership deletes the widgets.
// Each object's name equals its member's name, which is what lets
// QMetaObject::connectSlotsByName() wire the buttons to on_<name>_clicked().
struct MainWindowForm
{
    QWidget *centralWidget = nullptr;
    QGroupBox *groupBox = nullptr;
    QToolButton *btnComConnect = nullptr;
    QToolButton *btnComDisconnect = nullptr;
    QWidget *layoutWidget = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *label = nullptr;
    PortComboBox *cmbPortName = nullptr;
    QLabel *label_2 = nullptr;
    QComboBox *cmbBaudRate = nullptr;
    QLabel *label_3 = nullptr;
    QComboBox *cmbDataBits = nullptr;
    QLabel *label_4 = nullptr;
    QComboBox *cmbParity = nullptr;
    QLabel *label_5 = nullptr;
    QComboBox *cmbStopBits = nullptr;
    QGroupBox *groupBox_2 = nullptr;
    QToolButton *btnPipeConnect = nullptr;
    QToolButton *btnPipeDisconnect = nullptr;
    QStatusBar *statusBar = nullptr;

    void build(QMainWindow *window);
    void applyTexts(QMainWindow *window);

private:
    void buildSerialGroup();
    void buildSettingsRow();
    void buildPipeGroup();
};

#endif // MAINWINDOWFORM_H
