#include "views/analysis/PanelParts.h"

#include "theme/FixedColours.h"
#include "theme/ThemeApplier.h"
#include "views/kit/ToolTipText.h"

#include <QApplication>
#include <QPushButton>

namespace qelt::panel {

ThemeColor toneColor(analysis::MetricTone tone)
{
    switch (tone) {
    case analysis::MetricTone::text: return {&ThemePalette::text};
    case analysis::MetricTone::textMuted: return {&ThemePalette::textMuted};
    case analysis::MetricTone::danger: return {&ThemePalette::danger};
    case analysis::MetricTone::accent: return {&ThemePalette::accent};
    case analysis::MetricTone::cacheHit: return {&ThemePalette::success};
    case analysis::MetricTone::toolsOn: return {fixedcolour::toolsOn()};
    }
    return {&ThemePalette::text};
}

QFont smallCapsFont(bool bold)
{
    return QELTTheme::microFont(bold ? QFont::Bold : QFont::DemiBold);
}

QPushButton *smallButton(const QString &text, const QString &objectName, const QString &help, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(QELTTheme::captionFont());
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    setPlainToolTip(button, help);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

void setShown(QWidget *widget, bool shown)
{
    // A child never shown or hidden itself follows its parent: make it explicit.
    if (widget->isHidden() == shown || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->setVisible(shown);
}

} // namespace qelt::panel
