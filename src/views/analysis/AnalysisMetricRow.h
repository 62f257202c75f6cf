#pragma once

#include "models/rules/AnalysisMetrics.h"

#include <QWidget>

#include <array>

class QCheckBox;

namespace qelt {

class ElidedLabel;
class FlowLayout;
class HelpMetricTitle;
class ThemeStore;

// The intelligence panel's metric row: ten cells made once, shown, hidden
// and changed in place; they flow onto further lines when the row is narrow.
class AnalysisMetricRow final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCellSpacing = 16;
    static constexpr int kLineSpacing = 8;
    // The preference reason wraps rather than take less than this.
    static constexpr int kReasonMinimumWidth = 160;

    explicit AnalysisMetricRow(const ThemeStore &theme, QWidget *parent = nullptr);

    // Shows `cells` (in their order; the others hidden), the judgement box
    // ticked when one exists, and the whole row greyed for a reused one.
    void showCells(const QList<analysis::MetricCellText> &cells, bool judgementExists, bool reused);

    QWidget *cell(analysis::MetricCell cell) const;
    ElidedLabel *value(analysis::MetricCell cell) const; // null for the judgement
    HelpMetricTitle *helpTitle(analysis::MetricCell cell) const; // null without help
    analysis::MetricTone tone(analysis::MetricCell cell) const;
    QCheckBox *judgementBox() const { return m_judgement; }
    FlowLayout *flow() const { return m_flow; }

private:
    struct Cell
    {
        QWidget *widget = nullptr;
        HelpMetricTitle *helpTitle = nullptr;
        ElidedLabel *value = nullptr;
        analysis::MetricTone tone = analysis::MetricTone::text;
        QString help;
    };
    void makeCell(analysis::MetricCell cell, const QString &title, bool hasHelp);

    const ThemeStore &m_theme;
    FlowLayout *m_flow;
    std::array<Cell, 10> m_cells;
    QCheckBox *m_judgement = nullptr;
};

} // namespace qelt
