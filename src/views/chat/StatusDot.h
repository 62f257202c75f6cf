#pragma once

#include "views/kit/ThemeColor.h"

#include <QWidget>

namespace qelt {

class ThemeStore;

// A filled 6 px circle in a theme colour.
class StatusDot final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 6;

    explicit StatusDot(const ThemeStore &theme, QWidget *parent = nullptr);
    void setColor(const ThemeColor &color);
    QColor color() const; // under the current palette
    QSize sizeHint() const override { return {kDiameter, kDiameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    ThemeColor m_color;
};

} // namespace qelt
