#include "views/settings/SettingsTexts.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/ElidedLabel.h"

#include <QHBoxLayout>

namespace qelt::settingstexts {

namespace {

// Error texts from the gateway can run long; beyond this they are elided
// (the accessible name keeps the whole text).
constexpr int kCaptionLines = 8;

} // namespace

ElidedLabel *caption(const ThemeStore &theme, const QString &text, const ThemeColor &color, QWidget *parent)
{
    auto *out = new ElidedLabel(theme, text, parent);
    out->setFont(QELTTheme::captionFont());
    out->setColor(color);
    out->setMaximumLines(kCaptionLines);
    out->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    out->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    return out;
}

void showOptional(ElidedLabel *label, const std::optional<QString> &text)
{
    const bool shown = text && !text->isEmpty();
    label->setFullText(text.value_or(QString()));
    label->setVisible(shown);
}

QWidget *paddedRow(QWidget *control)
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->addWidget(control);
    return row;
}

} // namespace qelt::settingstexts
