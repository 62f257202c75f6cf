#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/tools/LearningParts.h"

namespace qelt {

class ElidedLabel;

// "Category Prefer wins": the models the user preferred, ranked per category.
class PreferWinsSection final : public FormSection
{
    Q_OBJECT

public:
    PreferWinsSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();

private:
    ViewContext m_context;
    KeyedWidgetList<QString, QWidget> m_rows;
    ElidedLabel *m_empty;
};

} // namespace qelt
