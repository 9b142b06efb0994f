#ifndef SPARKLINE_H
#define SPARKLINE_H

#include <QList>
#include <QWidget>

class QPaintEvent;

// A row of samples as a small line, the highest at the top: a rate over the last minute.
class Sparkline : public QWidget
{
    Q_OBJECT

public:
    explicit Sparkline(QWidget *parent = nullptr);

    void setSamples(const QList<qint64> &values, int count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<qint64> samples;
    int capacity = 1;
};

#endif // SPARKLINE_H
