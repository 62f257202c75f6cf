#include "views/kit/HelpMetricTitle.h"

#include "theme/ThemeApplier.h"

namespace qelt {

HelpMetricTitle::HelpMetricTitle(const ThemeStore &theme, const QString &title, const QString &help, bool uppercase,
                                 QWidget *parent)
    : HelpMetricRow(theme, uppercase ? title.toUpper() : title, QELTTheme::microFont(QFont::DemiBold), help, parent)
{
}

} // namespace qelt
