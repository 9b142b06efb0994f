/*
 * Checks that the main window's texts stay whole at its fixed size under different application
 * fonts. One test sets the font and then opens the window, the other changes the font while the
 * window is open; both run the same set of checks on lists, texts, geometry and widget fonts. They
 * then ask whether the window carries a font of its own, which it should only where the
 * application's font does not fit. The window and the application's font are shared state, which
 * cleanup() puts back after each row.
 */
#include "fontfit.h"
#include "mainwindow.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QSize WindowSize(491, 202);
constexpr int RelayoutMs = 100;

// Where each widget placed by hand must stay, whatever the font.
const QList<QPair<const char *, QRect>> Placed = {
    {"groupBox", QRect(10, 10, 471, 91)},         {"btnComConnect", QRect(270, 60, 71, 24)},
    {"btnComDisconnect", QRect(360, 60, 71, 24)}, {"layoutWidget", QRect(11, 21, 451, 22)},
    {"groupBox_2", QRect(10, 120, 471, 51)},      {"btnPipeConnect", QRect(270, 20, 71, 24)},
    {"btnPipeDisconnect", QRect(360, 20, 71, 24)}};

const char *const Lists[] = {"cmbPortName", "cmbBaudRate", "cmbDataBits", "cmbParity",
                             "cmbStopBits"};

// The Debian package that brings each family the tests ask for.
const QHash<QString, QString> FontPackages = {{"DejaVu Sans", "fonts-dejavu-core"},
                                              {"WenQuanYi Micro Hei", "fonts-wqy-microhei"}};

// An empty family gives a default QFont, which is the application's current font; the point size
// is then ignored, so the table can pass 0.
QFont fontOf(const QString &family, int pointSize)
{
    return family.isEmpty() ? QFont() : QFont(family, pointSize);
}

// The platform theme's font: what the application starts with.
QFont platformFont;

} // namespace

class TestWindowFonts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;

    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void useApplicationFont(const QString &family, int pointSize);
    void showWindow();
    void verifyReadsWhole();
    void verifyListsShowEveryItem();
    void verifyTextsWhole();
    void verifyGeometryKept();
    void verifyNoWidgetFont();

private slots:
    void initTestCase();
    void cleanup();

    void readsWhole_data();
    void readsWhole();
    void followsApplicationFontChanges();
};

void TestWindowFonts::initTestCase()
{
    platformFont = QApplication::font();
}

void TestWindowFonts::cleanup()
{
    // The window goes first, so that putting the font back does not make an open window lay itself
    // out again.
    window.reset();
    QApplication::setFont(platformFont);
}

void TestWindowFonts::useApplicationFont(const QString &family, int pointSize)
{
    if (!family.isEmpty()) {
        // Without this check Qt would quietly substitute another family, and the sizes measured
        // would be those of the wrong font.
        QVERIFY2(QFontDatabase::families().contains(family),
                 qPrintable(QString("the font %1 is missing: install %2")
                                .arg(family, FontPackages.value(family))));
    }
    QApplication::setFont(fontOf(family, pointSize));
    // An open window lays itself out again over a few turns of the event loop, one for each
    // layout it holds.
    QTest::qWait(RelayoutMs);
}

void TestWindowFonts::showWindow()
{
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestWindowFonts::verifyReadsWhole()
{
    for (auto verify :
         {&TestWindowFonts::verifyListsShowEveryItem, &TestWindowFonts::verifyTextsWhole,
          &TestWindowFonts::verifyGeometryKept, &TestWindowFonts::verifyNoWidgetFont}) {
        (this->*verify)();
        // A failed QVERIFY or QCOMPARE returns only from the function it stands in, so each caller
        // has to ask before it goes on.
        if (QTest::currentTestFailed())
            return;
    }
    const QFont font = window->font();
    // QFontInfo gives the family really in use, not the one asked for. The window may change the
    // size of the application's font but must keep its family.
    QCOMPARE(QFontInfo(font).family(), QFontInfo(QApplication::font()).family());
    QVERIFY2(font.pointSizeF() >= FontFit::FloorPointSize, qPrintable(font.toString()));
}

void TestWindowFonts::verifyGeometryKept()
{
    QCOMPARE(window->size(), WindowSize);
    QCOMPARE(window->minimumSize(), WindowSize);
    QCOMPARE(window->maximumSize(), WindowSize);
    // Each position is relative to the widget's own parent, not to the window.
    for (const auto &placed : Placed)
        QCOMPARE(child<QWidget>(placed.first)->geometry(), placed.second);
    const auto *row = child<QWidget>("layoutWidget");
    const QSize rowHint = row->layout()->sizeHint();
    QVERIFY2(
        rowHint.width() <= row->width() && rowHint.height() <= row->height(),
        qPrintable(QString("the row asks for %1 x %2").arg(rowHint.width()).arg(rowHint.height())));
    // The row has to fit with its spacing and its zero margins unchanged, not by giving them up.
    QCOMPARE(row->layout()->spacing(), 6);
    QCOMPARE(row->layout()->contentsMargins(), QMargins());

    // The status bar takes its height from the bottom of the window: each group box's frame
    // stays whole above it.
    const QWidget *central = window->centralWidget();
    const QRect statusBar = child<QWidget>("statusBar")->geometry();
    for (const auto *group : central->findChildren<QGroupBox *>()) {
        // The group's position is in the central widget's coordinates and the status bar's in the
        // window's, hence the mapping. QRect::bottom() is the last row inside: a box at 120 that
        // is 51 high ends at 170, so a bar starting at 171 just clears it.
        const QRect frame(central->mapTo(window.get(), group->pos()), group->size());
        QVERIFY2(central->rect().contains(group->geometry()) && frame.bottom() < statusBar.top(),
                 qPrintable(QString("%1 reaches %2, the status bar starts at %3")
                                .arg(group->objectName())
                                .arg(frame.bottom())
                                .arg(statusBar.top())));
    }
}

// What the list shows is its current item, drawn into the style's edit field and cut at its edge.
void TestWindowFonts::verifyListsShowEveryItem()
{
    for (const char *name : Lists) {
        auto *list = child<QComboBox>(name);
        // Every item is selected in turn below, so the choice is kept and put back for the checks
        // that follow.
        const int chosen = list->currentIndex();
        for (int i = 0; i < list->count(); ++i) {
            list->setCurrentIndex(i);
            QStyleOptionComboBox option;
            // initFrom() fills in only what all widgets have in common, such as rectangle, state
            // and font metrics. The combo box's own fields are set by hand, since the style works
            // out the edit field from them.
            option.initFrom(list);
            option.currentText = list->currentText();
            option.editable = false;
            option.frame = true;
            const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, list);
            const int textWidth = list->fontMetrics().horizontalAdvance(list->currentText());
            const QString where =
                QString("%1 showing \"%2\": %3 x %4, text %5 px in a field of %6 px")
                    .arg(name, list->currentText())
                    .arg(list->width())
                    .arg(list->height())
                    .arg(textWidth)
                    .arg(field.width());
            // Both checks are needed: the list must have the room it asks for, and the text must
            // fit the part left beside the arrow.
            const QSize minimum = list->minimumSizeHint();
            QVERIFY2(list->width() >= minimum.width() && list->height() >= minimum.height(),
                     qPrintable(where));
            QVERIFY2(textWidth <= field.width(), qPrintable(where));
        }
        list->setCurrentIndex(chosen);
    }
}

void TestWindowFonts::verifyTextsWhole()
{
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    // The count keeps the loop from passing with labels missing; it has to change when the window
    // gains or loses one.
    QCOMPARE(labels.size(), 5);
    for (QLabel *label : labels) {
        const QSize hint = label->sizeHint();
        QVERIFY2(label->width() >= hint.width() && label->height() >= hint.height(),
                 qPrintable(QString("%1 \"%2\": %3 px for %4 px")
                                .arg(label->objectName(), label->text())
                                .arg(label->width())
                                .arg(hint.width())));
    }

    // A tool button draws its text centred inside its frame, cut at the button's edges.
    const QList<QToolButton *> buttons = window->findChildren<QToolButton *>();
    QCOMPARE(buttons.size(), 4);
    for (QToolButton *button : buttons) {
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // The frame is taken off on both sides: with a frame width of 2, a button of 71 x 24
        // leaves 67 x 20 for its text.
        const QRect inside = button->rect().adjusted(frame, frame, -frame, -frame);
        // With this flag an ampersand that marks a shortcut key is not measured as a character.
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        QVERIFY2(text.width() <= inside.width() && text.height() <= inside.height(),
                 qPrintable(QString("%1 \"%2\": %3 x %4 px inside %5 x %6")
                                .arg(button->objectName(), button->text())
                                .arg(text.width())
                                .arg(text.height())
                                .arg(inside.width())
                                .arg(inside.height())));
    }

    // A group box's title sits above its contents, which must hold every widget placed in it.
    for (auto *group : window->findChildren<QGroupBox *>()) {
        const QRect contents = group->contentsRect();
        QVERIFY(group->fontMetrics().horizontalAdvance(group->title()) <= group->width());
        // Only direct children have a geometry in the group's own coordinates; widgets deeper
        // down, such as those in layoutWidget, are placed relative to another parent.
        for (auto *placed : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(contents.contains(placed->geometry()),
                     qPrintable(QString("%1 reaches under the title \"%2\": contents start at %3")
                                    .arg(placed->objectName(), group->title())
                                    .arg(contents.top())));
        }
    }
}

// The platform style draws every widget with the window's font: no widget of the window has one
// of its own.
void TestWindowFonts::verifyNoWidgetFont()
{
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // The search also finds children that are windows of their own, such as a list's
        // drop-down, and these are passed over. The main window itself is not among the results,
        // so it may have a font set.
        if (widget->window() == window.get())
            QVERIFY2(!widget->testAttribute(Qt::WA_SetFont), qPrintable(widget->objectName()));
    }
}

void TestWindowFonts::readsWhole_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    // True where the window should keep the application's font as it is. Only the row with 7
    // points expects that.
    QTest::addColumn<bool>("platformFits");

    QTest::newRow("Qt's default") << QString() << 0 << false;
    for (int size = 9; size <= 12; ++size)
        QTest::addRow("DejaVu Sans %d", size) << "DejaVu Sans" << size << false;
    QTest::newRow("WenQuanYi Micro Hei 11") << "WenQuanYi Micro Hei" << 11 << false;
    QTest::newRow("DejaVu Sans 7") << "DejaVu Sans" << 7 << true;
}

void TestWindowFonts::readsWhole()
{
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QFETCH(bool, platformFits);

    // The font is set before the window exists, so this covers the fit made at opening rather than
    // the answer to a change.
    useApplicationFont(family, pointSize);
    showWindow();
    verifyReadsWhole();
    if (QTest::currentTestFailed())
        return;
    // A platform font that fits is left alone.
    QCOMPARE(window->testAttribute(Qt::WA_SetFont), !platformFits);
}

void TestWindowFonts::followsApplicationFontChanges()
{
    showWindow();
    // Too large, then small enough, then too large again, all on one window: at 7 points it must
    // drop the font it took at 12, and at 11 take one again.
    const QList<QPair<int, bool>> steps = {{12, false}, {7, true}, {11, false}};
    for (const auto &step : steps) {
        useApplicationFont("DejaVu Sans", step.first);
        verifyReadsWhole();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window->testAttribute(Qt::WA_SetFont), !step.second);
    }
}

QTEST_MAIN(TestWindowFonts)
#include "tst_windowfonts.moc"
