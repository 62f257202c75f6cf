#pragma once

#include "views/kit/ThemedWidget.h"

namespace qelt {

// A small indeterminate spinner: an arc over a faint ring, turning once a
// second on the shared animation clock, which only runs while a spinner is
// visible. Accessible as an animation named "Loading".
class BusySpinner : public ThemedWidget
{
    Q_OBJECT

public:
    static constexpr double kTurnSeconds = 1.0;

    explicit BusySpinner(const ThemeStore &theme, int diameter = 16, QWidget *parent = nullptr);

    void setColor(const ThemeColor &color); // textMuted unless set
    QColor color() const;                   // under the current palette

    // Where the arc's leading end points now, in degrees clockwise from
    // three o'clock.
    double angle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeColor m_color;
    int m_diameter;
};

} // namespace qelt
