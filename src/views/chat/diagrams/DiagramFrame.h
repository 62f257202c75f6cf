#pragma once

#include <QColor>
#include <QWidget>

namespace qelt {

// A rounded box (corner radius 10) with a 1-pixel outline that holds one
// widget. The content sits far enough inside that its square corners stay
// within the rounding, and the box is filled with the content's own ground.
class DiagramFrame final : public QWidget
{
public:
    static constexpr int kRadius = 10;
    // Where a square corner meets a circle of radius 10: 10 * (1 - 1/sqrt 2).
    static constexpr int kInset = 3;

    DiagramFrame(QWidget *content, int padding, QWidget *parent = nullptr);

    void setColours(const QColor &fill, const QColor &outline);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_outline;
};

} // namespace qelt
