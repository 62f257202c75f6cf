#include "views/analysis/AnalysisMetricRow.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/PanelParts.h"
#include "views/kit/Dimmed.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/HelpMetricTitle.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/ToolTipText.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace qelt {

using analysis::MetricCell;
using analysis::MetricTone;

namespace {

// Lines the preference reason may take; more than it will ever need.
constexpr int kReasonLines = 50;

QString cellName(MetricCell cell)
{
    switch (cell) {
    case MetricCell::grade: return QStringLiteral("grade");
    case MetricCell::tokens: return QStringLiteral("tokens");
    case MetricCell::cost: return QStringLiteral("cost");
    case MetricCell::latency: return QStringLiteral("latency");
    case MetricCell::confidenceIndex: return QStringLiteral("confidenceIndex");
    case MetricCell::category: return QStringLiteral("category");
    case MetricCell::judgement: return QStringLiteral("judgement");
    case MetricCell::model: return QStringLiteral("model");
    case MetricCell::preferenceReason: return QStringLiteral("preferenceReason");
    case MetricCell::cache: return QStringLiteral("cache");
    }
    return {};
}

} // namespace

AnalysisMetricRow::AnalysisMetricRow(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_flow(new FlowLayout(kCellSpacing, kLineSpacing, this))
{
    setObjectName(QStringLiteral("panel.metrics"));
    makeCell(MetricCell::grade, QStringLiteral("Grade"), true);
    makeCell(MetricCell::tokens, QStringLiteral("Tokens"), true);
    makeCell(MetricCell::cost, QStringLiteral("est. Cost"), true);
    makeCell(MetricCell::latency, QStringLiteral("Latency"), true);
    makeCell(MetricCell::confidenceIndex, QStringLiteral("Conf. index"), true);
    makeCell(MetricCell::category, QStringLiteral("Category"), false);
    makeCell(MetricCell::judgement, QStringLiteral("Judgement"), true);
    makeCell(MetricCell::model, QStringLiteral("Model"), true);
    makeCell(MetricCell::preferenceReason, {}, false);
    makeCell(MetricCell::cache, QStringLiteral("Cache"), false);
}

void AnalysisMetricRow::makeCell(MetricCell which, const QString &title, bool hasHelp)
{
    Cell &cell = m_cells[size_t(which)];
    const QString name = QStringLiteral("metric.") + cellName(which);

    if (which == MetricCell::preferenceReason) {
        // No title: the text itself, wrapping within its line.
        auto *reason = new ElidedLabel(m_theme, {}, this);
        reason->setObjectName(name);
        reason->setFont(QELTTheme::captionFont());
        reason->setMaximumLines(kReasonLines);
        reason->setMinimumWidth(kReasonMinimumWidth);
        reason->setColor(&ThemePalette::accent);
        cell.widget = reason;
        cell.value = reason;
        cell.tone = MetricTone::accent;
        m_flow->addWidget(reason);
        return;
    }

    cell.widget = new QWidget(this);
    cell.widget->setObjectName(name);
    auto *stack = new QVBoxLayout(cell.widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing::kNudge);
    if (hasHelp) {
        cell.helpTitle = new HelpMetricTitle(m_theme, title, {}, true, cell.widget);
        stack->addWidget(cell.helpTitle, 0, Qt::AlignLeading);
    } else {
        auto *plain = new ElidedLabel(m_theme, title.toUpper(), cell.widget);
        plain->setFont(panel::smallCapsFont(false));
        plain->setColor(&ThemePalette::textMuted);
        // As tall as the titles with a help icon, so the values line up.
        plain->setFixedHeight(MetricHelpHint::kMinimumSide);
        plain->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        stack->addWidget(plain, 0, Qt::AlignLeading);
    }
    if (which == MetricCell::judgement) {
        m_judgement = new QCheckBox(cell.widget);
        m_judgement->setObjectName(name + QStringLiteral(".check"));
        m_judgement->setEnabled(false); // it only shows
        stack->addWidget(m_judgement, 0, Qt::AlignLeading);
    } else {
        cell.value = new ElidedLabel(m_theme, {}, cell.widget);
        cell.value->setObjectName(name + QStringLiteral(".value"));
        cell.value->setFont(QELTTheme::bodyFont());
        stack->addWidget(cell.value, 0, Qt::AlignLeading);
    }
    m_flow->addWidget(cell.widget);
}

void AnalysisMetricRow::showCells(const QList<analysis::MetricCellText> &cells, bool judgementExists, bool reused)
{
    std::array<const analysis::MetricCellText *, 10> wanted{};
    for (const analysis::MetricCellText &text : cells)
        wanted[size_t(text.cell)] = &text;

    for (size_t i = 0; i < m_cells.size(); ++i) {
        Cell &cell = m_cells[i];
        const analysis::MetricCellText *text = wanted[i];
        panel::setShown(cell.widget, text != nullptr);
        if (!text)
            continue;
        if (cell.value) {
            cell.value->setFullText(text->value);
            if (cell.tone != text->tone) {
                cell.tone = text->tone;
                cell.value->setColor(panel::toneColor(text->tone));
            }
        }
        if (cell.help != text->help) {
            cell.help = text->help;
            if (cell.helpTitle)
                cell.helpTitle->hint()->setHelpText(text->help);
            else
                setPlainToolTip(cell.widget, text->help);
        }
    }

    if (m_judgement->isChecked() != judgementExists || m_judgement->accessibleName().isEmpty()) {
        m_judgement->setChecked(judgementExists);
        m_judgement->setAccessibleName(analysis::judgementCheckName(judgementExists));
        setPlainToolTip(m_judgement, analysis::judgementCheckHelp(judgementExists));
    }
    setDimmed(this, reused);
}

QWidget *AnalysisMetricRow::cell(MetricCell cell) const
{
    return m_cells[size_t(cell)].widget;
}

ElidedLabel *AnalysisMetricRow::value(MetricCell cell) const
{
    return m_cells[size_t(cell)].value;
}

HelpMetricTitle *AnalysisMetricRow::helpTitle(MetricCell cell) const
{
    return m_cells[size_t(cell)].helpTitle;
}

MetricTone AnalysisMetricRow::tone(MetricCell cell) const
{
    return m_cells[size_t(cell)].tone;
}

} // namespace qelt
