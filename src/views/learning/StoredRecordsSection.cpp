#include "views/learning/StoredRecordsSection.h"

#include "models/appstate/AppState.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/SegmentedControl.h"
#include "views/learning/StoreRecordRow.h"

#include <QSignalBlocker>

namespace qelt {

using learning::StoreBrowserFilter;

StoredRecordsSection::StoredRecordsSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Stored records"), parent), m_context(context),
      m_control(new SegmentedControl(context.theme)),
      m_rows(KeyedWidgetList<QString, StoreRecordRow>::inSection(*this, 1)),
      m_noRecords(learningparts::secondaryText(context.theme,
                                               QStringLiteral("No SQLite records yet. Prefer a Compare result, save "
                                                              "an Analysis override, or send a chat turn."))),
      m_noneInFilter(learningparts::secondaryText(context.theme, QStringLiteral("No records in this filter.")))
{
    setObjectName(QStringLiteral("learning.records"));
    m_control->setObjectName(QStringLiteral("learning.filter"));
    m_control->setAccessibleName(QStringLiteral("Show"));
    for (const auto &entry : learning::kStoreBrowserFilters)
        m_control->addSegment(learning::label(entry.first));
    connect(m_control, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { setFilter(learning::kStoreBrowserFilters[index].first); });
    addRow(QStringLiteral("Show"), m_control);
    m_noRecords->setObjectName(QStringLiteral("learning.noRecords"));
    m_noneInFilter->setObjectName(QStringLiteral("learning.noneInFilter"));
    addRow(m_noRecords);
    addRow(m_noneInFilter);
    sync();
}

void StoredRecordsSection::setFilter(StoreBrowserFilter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    {
        const QSignalBlocker quiet(m_control);
        m_control->setCurrentIndex(int(filter));
    }
    applyFilter();
}

void StoredRecordsSection::sync()
{
    const QList<StoreRecordDTO> &records = m_context.state.storeRecords();
    AppState &state = m_context.state;
    const ThemeStore &theme = m_context.theme;
    m_rows.sync(
        records, &StoreRecordDTO::id, [&state, &theme](int) { return new StoreRecordRow(state, theme); },
        [&records](StoreRecordRow *row, int index) { row->setRecord(records[index]); });
    applyFilter();
}

void StoredRecordsSection::applyFilter()
{
    bool any = false;
    for (StoreRecordRow *row : m_rows.rows()) {
        const bool kept = learning::keeps(m_filter, row->record().kind);
        row->setVisible(kept);
        any = any || kept;
    }
    m_noRecords->setVisible(m_rows.rows().isEmpty());
    m_noneInFilter->setVisible(!any && !m_rows.rows().isEmpty());
}

} // namespace qelt
