#include "views/learning/ClassificationsSection.h"

#include "models/appstate/AppState.h"
#include "views/kit/ElidedLabel.h"
#include "views/learning/ClassificationRow.h"

namespace qelt {

ClassificationsSection::ClassificationsSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Prompt classifications"), parent), m_context(context),
      m_rows(KeyedWidgetList<QString, ClassificationRow>::inSection(*this, 1)),
      m_empty(learningparts::secondaryText(context.theme, QStringLiteral("No classifications yet.")))
{
    setObjectName(QStringLiteral("learning.classifications"));
    addRow(learningparts::description(
        context.theme, QStringLiteral("Judgments from Compare Prefer, Analysis overrides, and first Auto send. Adjust "
                                      "category or accuracy, or remove an entry.")));
    m_empty->setObjectName(QStringLiteral("learning.noClassifications"));
    addRow(m_empty);
    sync();
}

void ClassificationsSection::sync()
{
    const QList<ClassificationRecordDTO> &list = m_context.state.classifications();
    AppState &state = m_context.state;
    const ThemeStore &theme = m_context.theme;
    m_rows.sync(
        list, &ClassificationRecordDTO::id, [&](int index) { return new ClassificationRow(state, theme, list[index]); },
        [&list](ClassificationRow *row, int index) { row->setItem(list[index]); });
    m_empty->setVisible(list.isEmpty());
}

} // namespace qelt
