#include "theme/AppStyle.h"

#include "theme/SymbolIcons.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace qelt {

AppStyle::AppStyle(QStyle *fusion) : QProxyStyle(fusion) {}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    if (icon == SP_ToolBarHorizontalExtensionButton) {
        const QPalette palette = widget ? widget->palette() : option ? option->palette : QPalette();
        return symbolIcon(QStringLiteral("chevron.right.2"), palette.color(QPalette::ButtonText));
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

std::optional<QColor> AppStyle::lightScrollHandle(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    if (window.lightnessF() < 0.5)
        return std::nullopt;
    // Half way from the window to the muted text.
    const QColor muted = palette.color(QPalette::PlaceholderText);
    return QColor::fromRgbF((window.redF() + muted.redF()) / 2, (window.greenF() + muted.greenF()) / 2,
                            (window.blueF() + muted.blueF()) / 2);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_ScrollBar || !(option->subControls & SC_ScrollBarSlider))
        return;
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    const std::optional<QColor> handle = lightScrollHandle(option->palette);
    if (!bar || !handle || !(option->state & State_Enabled))
        return;
    // Fusion fills the track and the handle from the same button colour.
    const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (slider.isEmpty())
        return;
    const bool active = (option->activeSubControls & SC_ScrollBarSlider)
                        && (option->state & (State_Sunken | State_MouseOver));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(handle->darker(118), 1));
    painter->setBrush(active ? handle->darker(112) : *handle);
    painter->drawRoundedRect(QRectF(slider).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    painter->restore();
}

} // namespace qelt
