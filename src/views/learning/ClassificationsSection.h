#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/learning/LearningParts.h"

namespace qelt {

class ClassificationRow;
class ElidedLabel;

// "Prompt classifications": one editable row per classification, kept by id.
class ClassificationsSection final : public FormSection
{
    Q_OBJECT

public:
    ClassificationsSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();

    const QList<ClassificationRow *> &rows() const { return m_rows.rows(); }

private:
    ViewContext m_context;
    KeyedWidgetList<QString, ClassificationRow> m_rows;
    ElidedLabel *m_empty;
};

} // namespace qelt
