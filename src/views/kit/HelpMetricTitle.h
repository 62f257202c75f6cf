#pragma once

#include "views/kit/HelpMetricRow.h"

namespace qelt {

// A small semibold muted title (upper-cased when asked) with a help icon,
// for the headers of metric groups.
class HelpMetricTitle : public HelpMetricRow
{
    Q_OBJECT

public:

    HelpMetricTitle(const ThemeStore &theme, const QString &title, const QString &help, bool uppercase = true,
                    QWidget *parent = nullptr);
};

} // namespace qelt
