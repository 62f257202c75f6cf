#include "views/analysis/PanelParts.h"

#include "theme/ThemeApplier.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ToolTipText.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPushButton>

namespace qelt::panel {

ThemeColor toneColor(analysis::MetricTone tone)
{
    switch (tone) {
    case analysis::MetricTone::text: return {&ThemePalette::text};
    case analysis::MetricTone::textMuted: return {&ThemePalette::textMuted};
    case analysis::MetricTone::danger: return {&ThemePalette::danger};
    case analysis::MetricTone::accent: return {&ThemePalette::accent};
    case analysis::MetricTone::cacheHit: return {QColor::fromRgbF(0.35f, 0.78f, 0.45f)};
    case analysis::MetricTone::toolsOn: return {QColor::fromRgbF(0.95f, 0.8f, 0.2f)};
    }
    return {&ThemePalette::text};
}

void setGreyed(QWidget *widget, bool greyed)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        if (!greyed)
            return;
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(kGreyedOpacity);
        widget->setGraphicsEffect(effect);
    }
    if (effect->isEnabled() != greyed)
        effect->setEnabled(greyed);
}

bool isGreyed(const QWidget *widget)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect && effect->isEnabled() && qFuzzyCompare(effect->opacity(), kGreyedOpacity);
}

QFont smallCapsFont(bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(9);
    font.setWeight(bold ? QFont::Bold : QFont::DemiBold);
    return font;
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

void setFullText(ElidedLabel *label, const QString &text)
{
    if (label->fullText() != text)
        label->setFullText(text);
}

} // namespace qelt::panel
