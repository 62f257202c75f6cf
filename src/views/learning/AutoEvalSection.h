#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/learning/LearningParts.h"

class QLabel;
class QPushButton;

namespace qelt {

class BusySpinner;
class ElidedLabel;

// "Auto eval": runs the fixed prompts through Auto and lists the results.
class AutoEvalSection final : public FormSection
{
    Q_OBJECT

public:
    AutoEvalSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();
    // The Run and Clear buttons alone.
    void syncRun();

    QPushButton *runButton() const { return m_run; }

private:
    class Entry;

    ViewContext m_context;
    QPushButton *m_run;
    BusySpinner *m_spinner;
    QLabel *m_running;
    QPushButton *m_clear;
    KeyedWidgetList<QString, Entry> m_entries;
    ElidedLabel *m_empty;
};

} // namespace qelt
