/*
 * Draws the samples as one line inside a frame, scaled to their own highest value. setSamples()
 * stores them and asks for a repaint; paintEvent() works from the stored copy alone.
 */
#include "sparkline.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

Sparkline::Sparkline(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Sparkline::setSamples(const QList<qint64> &values, int count)
{
    samples = values;
    // At least 2, because paintEvent() divides the width by capacity - 1.
    capacity = qMax(2, count);
    update();
}

QSize Sparkline::sizeHint() const
{
    return {120, fontMetrics().height()};
}

// The newest sample at the right edge; a minute not yet full starts further right.
void Sparkline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area);
    if (samples.size() < 2)
        return;
    // At least 1, so that samples of nothing but 0 draw a flat line at the bottom instead of
    // dividing by 0.
    const qint64 highest = qMax<qint64>(1, *std::max_element(samples.begin(), samples.end()));
    // With a capacity of 60 the width has 59 steps; 10 samples start 9 steps left of the right
    // edge.
    const qreal step = area.width() / (capacity - 1);
    const qreal start = area.right() - step * (samples.size() - 1);
    QPainterPath path;
    for (int i = 0; i < samples.size(); ++i) {
        const QPointF point(start + step * i,
                            area.bottom() - area.height() * qreal(samples[i]) / qreal(highest));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1.2));
    painter.drawPath(path);
}
