#pragma once

#include "services/wire/LearningStoreWire.h"

#include <QWidget>

class QPushButton;

namespace qelt {

class AppState;
class ElidedLabel;
class ThemeStore;

// One record of the learning store: its kind, snippet and detail line, and
// Remove, which asks the gateway; the row goes once the state drops it.
class StoreRecordRow final : public QWidget
{
    Q_OBJECT

public:
    StoreRecordRow(AppState &state, const ThemeStore &theme, QWidget *parent = nullptr);

    void setRecord(const StoreRecordDTO &record);
    const StoreRecordDTO &record() const { return m_record; }

    ElidedLabel *kindLabel() const { return m_kind; }
    ElidedLabel *snippetLabel() const { return m_snippet; }
    ElidedLabel *detailLabel() const { return m_detail; }
    QPushButton *removeButton() const { return m_remove; }

private:
    StoreRecordDTO m_record;
    bool m_filled = false;
    ElidedLabel *m_kind;
    ElidedLabel *m_snippet;
    ElidedLabel *m_detail;
    QPushButton *m_remove;
};

} // namespace qelt
