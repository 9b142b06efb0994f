/*
 * Builds a form onto a main window and checks what came of it: object names, classes and parents,
 * positions and sizes, texts, list contents and button wiring. The slots ending in _data supply
 * rows of expected values, and the slot of the same name without that ending reads one row with
 * QFETCH and compares it with the live widgets. Rows name widgets by string, and member() turns
 * the string into the form's pointer. Qt Test calls init() before each row and cleanup() after it,
 * so the rows share no widget state.
 */
#include "mainwindowform.h"
#include "portcombobox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

// A window with counting slots: the four that follow the on_<button>_clicked
// pattern must be wired by the form, the others must not.
class CountingWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Keyed by slot name. A slot that has not run has no entry, so size() tells how many different
    // slots ran and a value tells how often one did.
    QMap<QString, int> calls;

public slots:
    // Each key must spell its slot's name exactly, since buttonsCallTheirOwnSlotOnce() rebuilds it
    // from the button's name to look it up.
    void on_btnComConnect_clicked() { ++calls["on_btnComConnect_clicked"]; }
    void on_btnComDisconnect_clicked() { ++calls["on_btnComDisconnect_clicked"]; }
    void on_btnPipeConnect_clicked() { ++calls["on_btnPipeConnect_clicked"]; }
    void on_btnPipeDisconnect_clicked() { ++calls["on_btnPipeDisconnect_clicked"]; }
    // Neither this name nor onPipeDisConnect fits the pattern. Were a click to reach one of them,
    // it would add a second key to calls and fail the size check.
    void readcomslot() { ++calls["readcomslot"]; }
    void onPipeDisConnect() { ++calls["onPipeDisConnect"]; }
};

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private:
    // Owned by the test: made in init(), deleted in cleanup(). Deleting it also deletes the
    // widgets parented under it, so the pointers in form hold only between those two calls.
    CountingWindow *window = nullptr;
    MainWindowForm form;

    // Gives null for a name that is not in the table; the callers check for that or let a failed
    // cast catch it.
    QObject *member(const QString &name) const;

private slots:
    void init();
    void cleanup();

    void members_data();
    void members();
    void geometry_data();
    void geometry();
    void fixedSize();
    void settingsRowLayout();
    void texts_data();
    void texts();
    void lists_data();
    void lists();
    void secondApplyTextsResetsLists();
    void objectNameKeptOrDefaulted_data();
    void objectNameKeptOrDefaulted();
    void buttonsCallTheirOwnSlotOnce_data();
    void buttonsCallTheirOwnSlotOnce();
};

QObject *TestMainWindowForm::member(const QString &name) const
{
    // Built anew on each call because the pointers change with each init(). A static table would
    // go on naming widgets of a window already deleted. A new form member needs an entry here
    // before a data row can name it.
    const QHash<QString, QObject *> members = {
        {"centralWidget", form.centralWidget},
        {"groupBox", form.groupBox},
        {"btnComConnect", form.btnComConnect},
        {"btnComDisconnect", form.btnComDisconnect},
        {"layoutWidget", form.layoutWidget},
        {"horizontalLayout", form.horizontalLayout},
        {"label", form.label},
        {"cmbPortName", form.cmbPortName},
        {"label_2", form.label_2},
        {"cmbBaudRate", form.cmbBaudRate},
        {"label_3", form.label_3},
        {"cmbDataBits", form.cmbDataBits},
        {"label_4", form.label_4},
        {"cmbParity", form.cmbParity},
        {"label_5", form.label_5},
        {"cmbStopBits", form.cmbStopBits},
        {"groupBox_2", form.groupBox_2},
        {"btnPipeConnect", form.btnPipeConnect},
        {"btnPipeDisconnect", form.btnPipeDisconnect},
        {"statusBar", form.statusBar},
    };
    return members.value(name);
}

void TestMainWindowForm::init()
{
    window = new CountingWindow;
    // Drops the pointers into the previous row's window, which cleanup() has deleted, before
    // build() sets new ones.
    form = MainWindowForm();
    form.build(window);
}

void TestMainWindowForm::cleanup()
{
    delete window;
    window = nullptr;
}

void TestMainWindowForm::members_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    // Name, class, parent's name. The labels and lists have layoutWidget as parent and not
    // horizontalLayout, since a Qt layout places widgets but does not become their parent.
    // "MainWindow" is the name an unnamed window ends up with, as init() sets none.
    const char *rows[][3] = {
        {"centralWidget", "QWidget", "MainWindow"},
        {"groupBox", "QGroupBox", "centralWidget"},
        {"btnComConnect", "QToolButton", "groupBox"},
        {"btnComDisconnect", "QToolButton", "groupBox"},
        {"layoutWidget", "QWidget", "groupBox"},
        {"horizontalLayout", "QHBoxLayout", "layoutWidget"},
        {"label", "QLabel", "layoutWidget"},
        {"cmbPortName", "PortComboBox", "layoutWidget"},
        {"label_2", "QLabel", "layoutWidget"},
        {"cmbBaudRate", "QComboBox", "layoutWidget"},
        {"label_3", "QLabel", "layoutWidget"},
        {"cmbDataBits", "QComboBox", "layoutWidget"},
        {"label_4", "QLabel", "layoutWidget"},
        {"cmbParity", "QComboBox", "layoutWidget"},
        {"label_5", "QLabel", "layoutWidget"},
        {"cmbStopBits", "QComboBox", "layoutWidget"},
        {"groupBox_2", "QGroupBox", "centralWidget"},
        {"btnPipeConnect", "QToolButton", "groupBox_2"},
        {"btnPipeDisconnect", "QToolButton", "groupBox_2"},
        {"statusBar", "QStatusBar", "MainWindow"},
    };
    for (const auto &row : rows)
        QTest::newRow(row[0]) << row[0] << row[1] << row[2];
}

void TestMainWindowForm::members()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    QObject *object = member(name);
    QVERIFY(object);
    QCOMPARE(object->objectName(), name);
    // The exact class name is compared, where qobject_cast would accept a subclass too: a plain
    // QComboBox in place of PortComboBox fails here.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), parentName);
}

// Positions are relative to the parent widget, so both button pairs can share x 270 and 360 in
// their own boxes. The first box ends at 10 + 91 = 101, 19 pixels above the second at 120.
void TestMainWindowForm::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");

    QTest::newRow("groupBox") << "groupBox" << QRect(10, 10, 471, 91);
    QTest::newRow("btnComConnect") << "btnComConnect" << QRect(270, 60, 71, 24);
    QTest::newRow("btnComDisconnect") << "btnComDisconnect" << QRect(360, 60, 71, 24);
    QTest::newRow("layoutWidget") << "layoutWidget" << QRect(11, 21, 451, 22);
    QTest::newRow("groupBox_2") << "groupBox_2" << QRect(10, 120, 471, 51);
    QTest::newRow("btnPipeConnect") << "btnPipeConnect" << QRect(270, 20, 71, 24);
    QTest::newRow("btnPipeDisconnect") << "btnPipeDisconnect" << QRect(360, 20, 71, 24);
}

void TestMainWindowForm::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);

    // Measured once the window is exposed, so that layout work done on showing has already had its
    // chance to move or resize the widgets.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *widget = qobject_cast<QWidget *>(member(name));
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), rect);
}

void TestMainWindowForm::fixedSize()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The width is the group boxes' 471 with 10 on either side. The lower box ends at 120 + 51 =
    // 171, which leaves 31 pixels of the 202 beneath it.
    QCOMPARE(window->size(), QSize(491, 202));
    QCOMPARE(window->minimumSize(), QSize(491, 202));
    QCOMPARE(window->maximumSize(), QSize(491, 202));
    QCOMPARE(window->layoutDirection(), Qt::LeftToRight);

    // Qt bounds a resize by the minimum and maximum size; as both are 491 x 202, asking for 800 x
    // 600 changes nothing.
    window->resize(800, 600);
    QCOMPARE(window->size(), QSize(491, 202));
    // The status bar's parent is the window, so its geometry and the window's rect share one
    // origin. QRect's bottom() is top + height - 1, here 201 for the window.
    QVERIFY(form.statusBar->geometry().bottom() <= window->rect().bottom());
    // A grip would offer a resize that the window refuses.
    QVERIFY(!form.statusBar->isSizeGripEnabled());
}

void TestMainWindowForm::settingsRowLayout()
{
    QHBoxLayout *row = form.horizontalLayout;
    QCOMPARE(row->spacing(), 6);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));
    const QList<QWidget *> expected = {
        form.label,       form.cmbPortName, form.label_2,   form.cmbBaudRate, form.label_3,
        form.cmbDataBits, form.label_4,     form.cmbParity, form.label_5,     form.cmbStopBits};
    // Checked before the loop, as itemAt() returns null past the end. A spacer would count as an
    // item as well and fail here.
    QCOMPARE(row->count(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(row->itemAt(i)->widget(), expected.at(i));
        QCOMPARE(row->stretch(i), 0);
        QCOMPARE(row->itemAt(i)->alignment(), Qt::Alignment());
    }
    // These three place their children by fixed coordinates. A layout on one of them would take
    // over the placing, and the rectangles in geometry_data() would no longer hold.
    QVERIFY(!window->centralWidget()->layout());
    QVERIFY(!form.groupBox->layout());
    QVERIFY(!form.groupBox_2->layout());
}

void TestMainWindowForm::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("groupBox") << "groupBox"
                              << "串口";
    QTest::newRow("btnComConnect") << "btnComConnect"
                                   << "Connect";
    QTest::newRow("btnComDisconnect") << "btnComDisconnect"
                                      << "DisConnect";
    QTest::newRow("label") << "label"
                           << "串口";
    QTest::newRow("label_2") << "label_2"
                             << "波特率";
    QTest::newRow("label_3") << "label_3"
                             << "数据位";
    QTest::newRow("label_4") << "label_4"
                             << "校验位";
    QTest::newRow("label_5") << "label_5"
                             << "停止位";
    QTest::newRow("groupBox_2") << "groupBox_2"
                                << "Pipe连接";
    QTest::newRow("btnPipeConnect") << "btnPipeConnect"
                                    << "Connect";
    QTest::newRow("btnPipeDisconnect") << "btnPipeDisconnect"
                                       << "DisConnect";
}

void TestMainWindowForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QCOMPARE(window->windowTitle(), QStringLiteral("Tarvik"));
    QObject *object = member(name);
    // A group box keeps its text in title(), buttons and labels in text(), so the type decides
    // which is read. A null from member() fails all three casts and ends in QFAIL.
    if (auto *box = qobject_cast<QGroupBox *>(object))
        QCOMPARE(box->title(), expected);
    else if (auto *button = qobject_cast<QToolButton *>(object))
        QCOMPARE(button->text(), expected);
    else if (auto *label = qobject_cast<QLabel *>(object))
        QCOMPARE(label->text(), expected);
    else
        QFAIL("no text-bearing widget of that name");
}

void TestMainWindowForm::lists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("defaultIndex");

    QTest::newRow("cmbPortName") << "cmbPortName" << QStringList{"COM1", "COM2", "COM3", "COM4",
                                                                 "COM5", "COM6", "COM7", "COM8"}
                                 << 0;
    // Index 12, counted from 0, is 9600. Inserting a rate before it shifts the default, and the
    // list's length is also held as 22 in secondApplyTextsResetsLists().
    QTest::newRow("cmbBaudRate") << "cmbBaudRate"
                                 << QStringList{"50",     "75",    "110",   "134",   "150",
                                                "200",    "300",   "600",   "1200",  "1800",
                                                "2400",   "4800",  "9600",  "14400", "19200",
                                                "38400",  "56000", "57600", "76800", "115200",
                                                "128000", "256000"}
                                 << 12;
    // Index 3 is "8"; with the defaults of the other lists the form starts at 9600 baud, 8 data
    // bits, no parity and 1 stop bit.
    QTest::newRow("cmbDataBits") << "cmbDataBits" << QStringList{"5", "6", "7", "8"} << 3;
    QTest::newRow("cmbParity") << "cmbParity" << QStringList{"无", "奇", "偶"} << 0;
    QTest::newRow("cmbStopBits") << "cmbStopBits" << QStringList{"1", "1.5", "2"} << 0;
}

void TestMainWindowForm::lists()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(int, defaultIndex);

    auto *list = qobject_cast<QComboBox *>(member(name));
    QVERIFY(list);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(list->currentIndex(), defaultIndex);
    QCOMPARE(list->currentText(), items.at(defaultIndex));
    QVERIFY(!list->isEditable());
}

// Applying the texts again must refill the lists and not append to them: 22 baud rates stay 22 and
// do not become 44. It also loses the selection, so the baud rate goes from 9600 at index 12 to 50
// at index 0. Code that calls applyTexts() on a form in use has to restore the choices itself.
void TestMainWindowForm::secondApplyTextsResetsLists()
{
    const QList<QComboBox *> lists = {form.cmbPortName, form.cmbBaudRate, form.cmbDataBits,
                                      form.cmbParity, form.cmbStopBits};
    const QList<int> counts = {8, 22, 4, 3, 3};

    form.applyTexts(window);

    for (int i = 0; i < lists.size(); ++i) {
        QCOMPARE(lists.at(i)->count(), counts.at(i));
        QCOMPARE(lists.at(i)->currentIndex(), 0);
    }
    QCOMPARE(form.cmbPortName->currentText(), QStringLiteral("COM1"));
    QCOMPARE(form.cmbBaudRate->currentText(), QStringLiteral("50"));
}

void TestMainWindowForm::objectNameKeptOrDefaulted_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unnamed") << QString() << "MainWindow";
    QTest::newRow("named") << "ToolWindow"
                           << "ToolWindow";
}

void TestMainWindowForm::objectNameKeptOrDefaulted()
{
    QFETCH(QString, given);
    QFETCH(QString, expected);

    // A window of its own, because the name has to be set before build() and the one from init()
    // is already built.
    QMainWindow other;
    other.setObjectName(given);
    MainWindowForm otherForm;
    otherForm.build(&other);
    QCOMPARE(other.objectName(), expected);
}

void TestMainWindowForm::buttonsCallTheirOwnSlotOnce_data()
{
    QTest::addColumn<QString>("button");

    QTest::newRow("btnComConnect") << "btnComConnect";
    QTest::newRow("btnComDisconnect") << "btnComDisconnect";
    QTest::newRow("btnPipeConnect") << "btnPipeConnect";
    QTest::newRow("btnPipeDisconnect") << "btnPipeDisconnect";
}

void TestMainWindowForm::buttonsCallTheirOwnSlotOnce()
{
    QFETCH(QString, button);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *widget = qobject_cast<QToolButton *>(member(button));
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);

    // One call under the button's own key rules out a missing or doubled connection, and a map of
    // size 1 rules out a second slot answering the same click. value() is used because operator[]
    // would insert a zero entry for a slot that never ran and so upset the size.
    const QString slot = "on_" + button + "_clicked";
    QCOMPARE(window->calls.value(slot), 1);
    QCOMPARE(window->calls.size(), 1);
}

QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
