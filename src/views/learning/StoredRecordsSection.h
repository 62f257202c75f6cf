#pragma once

#include "models/rules/LearningStoreRules.h"
#include "views/ViewContext.h"
#include "views/kit/FormSection.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/learning/LearningParts.h"

namespace qelt {

class ElidedLabel;
class SegmentedControl;
class StoreRecordRow;

// "Stored records": the filter and one row per record; a filter change
// shows and hides the rows it already has.
class StoredRecordsSection final : public FormSection
{
    Q_OBJECT

public:
    StoredRecordsSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();
    void setFilter(learning::StoreBrowserFilter filter);
    learning::StoreBrowserFilter filter() const { return m_filter; }

    SegmentedControl *filterControl() const { return m_control; }
    const QList<StoreRecordRow *> &rows() const { return m_rows.rows(); }

private:
    void applyFilter();

    ViewContext m_context;
    learning::StoreBrowserFilter m_filter = learning::StoreBrowserFilter::activity;
    SegmentedControl *m_control;
    KeyedWidgetList<QString, StoreRecordRow> m_rows;
    ElidedLabel *m_noRecords;
    ElidedLabel *m_noneInFilter;
};

} // namespace qelt
