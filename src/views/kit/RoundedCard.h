#pragma once

#include "views/kit/ThemeColor.h"

#include <QWidget>

namespace qelt {

class ThemeStore;

// A container drawn as a rounded rectangle: a fill with a stroke inside its
// edge. Colours are theme roles (or fixed colours) and follow the theme.
// Give it a layout with the content; keep the layout's margins at least the
// radius's inset where content must not touch the corners.
class RoundedCard : public QWidget
{
    Q_OBJECT

public:
    // Raised surface with a hairline border, radius 10, stroke 1.
    explicit RoundedCard(const ThemeStore &theme, QWidget *parent = nullptr);

    void setFill(const ThemeColor &fill);
    void setStroke(const ThemeColor &stroke);
    void setCornerRadius(qreal radius);
    void setStrokeWidth(qreal width); // 0 draws no stroke

    QColor fillColor() const;   // under the current palette
    QColor strokeColor() const; // under the current palette
    qreal cornerRadius() const { return m_radius; }
    qreal strokeWidth() const { return m_strokeWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    ThemeColor m_fill;
    ThemeColor m_stroke;
    qreal m_radius = 10;
    qreal m_strokeWidth = 1;
};

} // namespace qelt
