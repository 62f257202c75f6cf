#include "views/kit/HelpMetricLabel.h"

#include "theme/ThemeApplier.h"

namespace qelt {

HelpMetricLabel::HelpMetricLabel(const ThemeStore &theme, const QString &title, const QString &help, QWidget *parent)
    : HelpMetricRow(theme, title, QELTTheme::captionFont(), help, parent)
{
}

} // namespace qelt
