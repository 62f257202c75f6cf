#pragma once

#include "theme/Spacing.h"

#include <QWidget>

class QLabel;

namespace qelt {

class MetricHelpHint;
class ThemeStore;

// A muted caption followed by a compact help icon, 4 px apart and centred
// on one line; HelpMetricTitle and HelpMetricLabel choose its text and font.
class HelpMetricRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSpacing = spacing::kTight;

    QLabel *titleLabel() const { return m_title; }
    MetricHelpHint *hint() const { return m_hint; }

protected:
    HelpMetricRow(const ThemeStore &theme, const QString &shownTitle, const QFont &titleFont, const QString &help,
                  QWidget *parent);

private:
    void applyTheme();

    const ThemeStore &m_theme;
    QLabel *m_title;
    MetricHelpHint *m_hint;
};

} // namespace qelt
