#include "fontfit.h"

#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QGroupBox>
#include <QLayout>
#include <QtGlobal>

namespace {

bool hasRoomIn(QWidget *widget, const QRect &room)
{
    // A layout keeps its size hint until its next pass, which a window not yet shown never has.
    if (QLayout *layout = widget->layout())
        layout->invalidate();
    const QSize wanted = widget->sizeHint().expandedTo(widget->minimumSizeHint());
    return room.contains(widget->geometry()) && wanted.width() <= widget->width() &&
           wanted.height() <= widget->height();
}

// A group box's title and frame take their room from the font, above and around the widgets
// placed inside it.
bool groupFits(QGroupBox *group)
{
    if (!hasRoomIn(group, group->geometry()))
        return false;
    const QList<QWidget *> placed = group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *widget : placed) {
        if (!widget->isWindow() && !hasRoomIn(widget, group->contentsRect()))
            return false;
    }
    return true;
}

} // namespace

FontFit::FontFit(QWidget *window, const QList<QGroupBox *> &groups)
    : QObject(window)
    , window(window)
    , groups(groups)
{
    window->installEventFilter(this);
    fit();
}

bool FontFit::eventFilter(QObject *watched, QEvent *event)
{
    // Comes before the window takes up the new font; fit() starts from the new font itself.
    if (watched == window && event->type() == QEvent::ApplicationFontChange)
        fit();
    return QObject::eventFilter(watched, event);
}

void FontFit::fit()
{
    // Back to the platform's font first: it may have changed to one that fits.
    window->setFont(QFont());
    if (fits())
        return;
    const qreal platformSize = QFontInfo(window->font()).pointSizeF();
    for (qreal size = platformSize - StepPointSize; size > FloorPointSize - StepPointSize;
         size -= StepPointSize) {
        if (fitsAt(qMax(size, FloorPointSize)))
            return;
    }
}

bool FontFit::fitsAt(qreal pointSize)
{
    // Only the size is set: the window keeps the platform's family, weight and style.
    QFont font;
    font.setPointSizeF(pointSize);
    window->setFont(font);
    return fits();
}

bool FontFit::fits() const
{
    for (QGroupBox *group : groups) {
        if (!groupFits(group))
            return false;
    }
    return true;
}
