#include "views/analysis/SheetMetricRow.h"

#include "models/rules/JudgeRules.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/analysis/PanelParts.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/MetricHelpHint.h"

#include <QHBoxLayout>
#include <QProgressBar>

#include <cmath>

namespace qelt {

SheetMetricRow::SheetMetricRow(const ThemeStore &theme, const QString &label, const QString &help, bool emphasize,
                               QWidget *parent)
    : QWidget(parent), m_value(new ElidedLabel(theme, {}, this)), m_bar(new QProgressBar(this))
{
    setAccessibleName(label);
    auto *title = new ElidedLabel(theme, label, this);
    title->setFont(QELTTheme::captionFont());
    title->setColor(&ThemePalette::textMuted);
    auto *hint = new MetricHelpHint(theme, help, true, this);
    hint->setAccessibleName(label + QStringLiteral(" help"));

    m_value->setObjectName(QStringLiteral("metric.value"));
    m_value->setFont(emphasize ? QELTTheme::bodyFont() : QELTTheme::captionFont());
    m_value->setColor(emphasize ? ThemeColor(&ThemePalette::accent) : ThemeColor(&ThemePalette::text));
    m_bar->setObjectName(QStringLiteral("metric.bar"));
    m_bar->setAccessibleName(label);
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(kBarWidth);
    m_bar->setMaximumHeight(6);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::kRow);
    auto *labelPart = new QHBoxLayout;
    labelPart->setSpacing(spacing::kTight);
    labelPart->addWidget(title, 0, Qt::AlignVCenter);
    labelPart->addWidget(hint, 0, Qt::AlignVCenter);
    row->addLayout(labelPart);
    row->addStretch(1);
    row->addWidget(m_value, 0, Qt::AlignVCenter);
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
}

void SheetMetricRow::setValue(double value)
{
    m_value->setFullText(judge::metricPercent(value));
    m_bar->setValue(static_cast<int>(std::lround(judge::barFraction(value) * kBarSteps)));
}

} // namespace qelt
