#include "views/learning/LearningParts.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/ElidedLabel.h"


namespace qelt::learningparts {

namespace {

// Descriptions are a sentence or two; the flyout is wide enough for them.
constexpr int kDescriptionLines = 4;

} // namespace

QFont captionSemibold()
{
    QFont font = QELTTheme::captionFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

ElidedLabel *label(const ThemeStore &theme, const QFont &font, const ThemeColor &color, int lines, QWidget *parent)
{
    auto *out = new ElidedLabel(theme, QString(), parent);
    out->setFont(font);
    out->setColor(color);
    out->setMaximumLines(lines);
    if (lines > 1)
        out->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return out;
}

ElidedLabel *description(const ThemeStore &theme, const QString &text, QWidget *parent)
{
    auto *out = label(theme, QELTTheme::captionFont(), &ThemePalette::textMuted, kDescriptionLines, parent);
    out->setFullText(text);
    out->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    return out;
}

ElidedLabel *secondaryText(const ThemeStore &theme, const QString &text, QWidget *parent)
{
    auto *out = label(theme, QELTTheme::bodyFont(), &ThemePalette::textMuted, 2, parent);
    out->setFullText(text);
    out->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    return out;
}

} // namespace qelt::learningparts
