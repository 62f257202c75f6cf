#pragma once

#include <QColor>
#include <QProxyStyle>

#include <optional>

namespace qelt {

// Fusion, with the menu bar's overflow arrow drawn from the bundled symbols.
// Fusion reads that arrow from PNG files, and Qt then loads every image
// format plugin to ask about them: 15-60 ms of each launch. On a light
// palette the scroll bars' handle is drawn in a grey that stands out from
// the track; Fusion's own is the button colour, nearly white there.
class AppStyle final : public QProxyStyle
{
public:
    explicit AppStyle(QStyle *fusion);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // The handle's colour on a light palette; none on a dark one.
    static std::optional<QColor> lightScrollHandle(const QPalette &palette);
};

} // namespace qelt
