#pragma once

#include <QWidget>

namespace qelt {

class ThemeStore;

// A 1-px line in the hairline colour, following the theme: horizontal
// (full width) or vertical (full height). It lets clicks through.
class HairlineDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit HairlineDivider(const ThemeStore &theme, QWidget *parent = nullptr,
                             Qt::Orientation orientation = Qt::Horizontal);

    // Drawn at this share of the hairline's own opacity (1 unless set).
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    qreal m_opacity = 1.0;
};

} // namespace qelt
