#include "views/analysis/EquivalenceBreakdownPopover.h"

#include "models/rules/DisplayText.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/PanelParts.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/HairlineDivider.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kNoteLines = 10;

} // namespace

EquivalenceBreakdownPopover::EquivalenceBreakdownPopover(const ThemeStore &theme, QWidget *parent)
    : Popover(theme, parent), m_highest(new ElidedLabel(theme, QStringLiteral("HIGHEST"), this)),
      m_total(new ElidedLabel(theme, {}, this))
{
    setObjectName(QStringLiteral("esBreakdown"));
    setAccessibleName(QStringLiteral("Equivalence Score breakdown"));
    setFixedWidth(kWidth);

    auto *title = new ElidedLabel(theme, QStringLiteral("Equivalence Score"), this);
    title->setFont(QELTTheme::captionFont());
    title->setColor(&ThemePalette::accent);
    m_highest->setObjectName(QStringLiteral("esBreakdown.highest"));
    m_highest->setFont(panel::smallCapsFont(true));
    m_highest->setColor(&ThemePalette::preferredHighlight);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titleRow->addWidget(m_highest, 0, Qt::AlignVCenter);

    m_total->setObjectName(QStringLiteral("esBreakdown.total"));
    m_total->setFont(QELTTheme::scoreFont());

    auto *line = new HairlineDivider(theme, this);
    line->setObjectName(QStringLiteral("esBreakdown.divider"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::kBlock, spacing::kBlock, spacing::kBlock, spacing::kBlock);
    column->setSpacing(spacing::kGroup);
    column->addLayout(titleRow);
    column->addWidget(m_total);
    column->addWidget(line);

    const QFont digits = tabularDigitFont(QELTTheme::captionFont());
    for (int i = 0; i < 6; ++i) {
        m_partLabels[i] = new ElidedLabel(theme, {}, this);
        m_partLabels[i]->setFont(QELTTheme::captionFont());
        m_partLabels[i]->setColor(&ThemePalette::textMuted);
        m_partValues[i] = new ElidedLabel(theme, {}, this);
        m_partValues[i]->setObjectName(QStringLiteral("esBreakdown.value%1").arg(i));
        m_partValues[i]->setFont(digits);
        auto *row = new QHBoxLayout;
        row->addWidget(m_partLabels[i], 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(m_partValues[i], 0, Qt::AlignVCenter);
        column->addLayout(row);
    }

    auto *note = new ElidedLabel(theme,
                                 QStringLiteral("Cost, latency, and tokens are relative across the Judge cards (better "
                                                "= higher). Confidence is your slider and adds directly to ES."),
                                 this);
    note->setFont(QELTTheme::noteFont());
    note->setColor(&ThemePalette::textMuted);
    note->setMaximumLines(kNoteLines);
    column->addWidget(note);
}

void EquivalenceBreakdownPopover::setBreakdown(const EquivalenceBreakdown &breakdown, bool isBest)
{
    panel::setShown(m_highest, isBest);
    m_total->setFullText(display::fixed1(breakdown.total()));
    const auto parts = breakdown.parts();
    for (int i = 0; i < 6; ++i) {
        m_partLabels[i]->setFullText(parts[i].label);
        m_partValues[i]->setFullText(display::signedFixed0(parts[i].value));
    }
}

} // namespace qelt
