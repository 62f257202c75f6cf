#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

class QCheckBox;
class QLabel;

namespace qelt {

class BudgetCapGrid;

// The General tab's "Budget" section: the switch, the caps
// grid and today's spend, which stays readable while the budget is off.
class BudgetSection final : public FormSection
{
    Q_OBJECT

public:
    BudgetSection(const ViewContext &context, QWidget *parent = nullptr);

    BudgetCapGrid *grid() const { return m_grid; }

private:
    void sync();

    AppState &m_state;
    QCheckBox *m_enabled;
    BudgetCapGrid *m_grid;
    QLabel *m_dailySpend;
};

} // namespace qelt
