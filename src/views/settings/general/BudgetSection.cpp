#include "views/settings/general/BudgetSection.h"

#include "foundation/TextFormat.h"
#include "models/appstate/AppState.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/general/BudgetCapGrid.h"
#include "views/settings/SettingsTexts.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

namespace qelt {

BudgetSection::BudgetSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Budget"), parent), m_state(context.state),
      m_enabled(new QCheckBox(QStringLiteral("Enable budget guardrails"))), m_grid(new BudgetCapGrid(context.theme)),
      m_dailySpend(new QLabel)
{
    setObjectName(QStringLiteral("general.budget"));
    m_enabled->setObjectName(QStringLiteral("general.budgetEnabled"));
    addRow(settingstexts::paddedRow(m_enabled));
    addRow(settingstexts::caption(
        context.theme,
        QStringLiteral("When off, Soft/Hard values are kept but ignored. Soft caps confirm before send; hard caps "
                       "block. $") +
            text::fixed(BudgetCapGrid::kStep, 2) +
            QStringLiteral(" steps · 0 = off for that cap. Judge, web, and image-gen soft-confirm when any soft cap "
                           "is set.")));
    addRow(m_grid);
    m_dailySpend->setObjectName(QStringLiteral("general.dailySpend"));
    m_dailySpend->setTextFormat(Qt::PlainText);
    m_dailySpend->setFont(tabularDigitFont(QELTTheme::bodyFont()));
    addRow(QStringLiteral("Today’s spend"), m_dailySpend);

    connect(m_enabled, &QCheckBox::toggled, &m_state, &AppState::setBudgetEnabled);
    connect(m_grid, &BudgetCapGrid::capsRequested, this, [this](const BudgetCaps &caps) { m_state.setBudgetCaps(caps); });
    connect(&m_state, &AppState::budgetChanged, this, &BudgetSection::sync);
    sync();
}

void BudgetSection::sync()
{
    const bool on = m_state.budgetEnabled();
    {
        const QSignalBlocker quiet(m_enabled);
        m_enabled->setChecked(on);
    }
    {
        const QSignalBlocker quiet(m_grid);
        m_grid->setCaps(m_state.budgetCaps());
    }
    m_grid->setActive(on);
    m_dailySpend->setText(QStringLiteral("$") + text::fixed(m_state.dailySpendUsd(), 4));
}

} // namespace qelt
