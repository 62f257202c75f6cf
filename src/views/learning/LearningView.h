#pragma once

#include "views/ViewContext.h"
#include "views/kit/ScrollColumn.h"

#include <QWidget>


namespace qelt {

class AutoEvalSection;
class ClassificationsSection;
class LearningStoreSection;
class PreferWinsSection;
class StoredRecordsSection;
class ToolScreenHeader;

// The learning-store browser of the tool flyout: the store's statistics
// and retention, the Prefer-wins ranking, Auto eval, the stored records and
// the prompt classifications, in one scrolling form. Showing it loads the
// store and then the classifications.
class LearningView final : public QWidget
{
    Q_OBJECT

public:
    explicit LearningView(const ViewContext &context, QWidget *parent = nullptr);

    ToolScreenHeader *header() const { return m_header; }
    QScrollArea *scrollArea() const { return m_scroll; }
    LearningStoreSection *storeSection() const { return m_store; }
    PreferWinsSection *winsSection() const { return m_wins; }
    AutoEvalSection *autoEvalSection() const { return m_autoEval; }
    StoredRecordsSection *recordsSection() const { return m_records; }
    ClassificationsSection *classificationsSection() const { return m_classifications; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();

    ViewContext m_context;
    ToolScreenHeader *m_header;
    ScrollColumn *m_scroll;
    LearningStoreSection *m_store;
    PreferWinsSection *m_wins;
    AutoEvalSection *m_autoEval;
    StoredRecordsSection *m_records;
    ClassificationsSection *m_classifications;
    bool m_dirty = false;
    bool m_runDirty = false;
    bool m_loadStarted = false;
};

} // namespace qelt
