#pragma once

#include <QColor>
#include <QWidget>

namespace qelt {

// The waiting spinner: the arrow mark in `color` in a `size` square,
// turning with the shared animation clock while it is on screen. Over a
// backdrop it paints its own square of it, so a frame repaints the spinner
// alone and not the widgets under it.
class QELTSpinningArrowMark : public QWidget
{
    Q_OBJECT
public:
    QELTSpinningArrowMark(const QColor &color, int size, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    int markSize() const { return m_size; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    int m_size;
};

} // namespace qelt
