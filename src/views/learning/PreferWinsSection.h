#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/learning/LearningParts.h"

namespace qelt {

class ElidedLabel;

namespace learning {
struct PreferWinRow;
}

// One ranked line: category, model, number of wins.
class PreferWinLine final : public QWidget
{
    Q_OBJECT

public:
    explicit PreferWinLine(const ThemeStore &theme, QWidget *parent = nullptr);

    void setWin(const learning::PreferWinRow &win);

    ElidedLabel *categoryLabel() const { return m_category; }
    ElidedLabel *modelLabel() const { return m_model; }
    ElidedLabel *winsLabel() const { return m_wins; }

private:
    ElidedLabel *m_category;
    ElidedLabel *m_model;
    ElidedLabel *m_wins;
};

// "Category Prefer wins": the models the user preferred, ranked per category.
class PreferWinsSection final : public FormSection
{
    Q_OBJECT

public:
    PreferWinsSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();

private:
    ViewContext m_context;
    KeyedWidgetList<QString, PreferWinLine> m_rows;
    ElidedLabel *m_empty;
};

} // namespace qelt
