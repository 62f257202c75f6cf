#pragma once

#include "views/kit/ThemeColor.h"

#include <QAbstractButton>

namespace qelt {

class ThemeStore;

// A 28 px filled circle carrying one symbol: scroll to the end, send, stop.
// Drawn at its own opacity (a send with nothing to send is faded). With the
// focus it shows a ring inside its rim that stands out from its fill.
class CircleButton final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 28;
    static constexpr qreal kRingWidth = 2;
    static constexpr qreal kRingInset = 2;

    CircleButton(const ThemeStore &theme, QString symbol, int symbolSize, ThemeColor fill, ThemeColor glyph,
                 QWidget *parent = nullptr);

    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    QString m_symbol;
    int m_symbolSize;
    ThemeColor m_fill;
    ThemeColor m_glyph;
    qreal m_opacity = 1.0;
};

} // namespace qelt
