#pragma once

#include "views/kit/HelpMetricRow.h"

namespace qelt {

// A muted caption, shown as written, with a help icon, for metric cells.
class HelpMetricLabel : public HelpMetricRow
{
    Q_OBJECT

public:
    HelpMetricLabel(const ThemeStore &theme, const QString &title, const QString &help, QWidget *parent = nullptr);
};

} // namespace qelt
