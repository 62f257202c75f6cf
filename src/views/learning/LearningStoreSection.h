#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

class QLabel;
class QPushButton;

namespace qelt {

class ElidedLabel;
class Stepper;

// "Local SQLite store": the retention limit and the record counts, Refresh
// and "Delete all records".
class LearningStoreSection final : public FormSection
{
    Q_OBJECT

public:
    LearningStoreSection(const ViewContext &context, QWidget *parent = nullptr);

    // Shows the state's current statistics and records.
    void sync();

    Stepper *retention() const { return m_retention; }

private:
    QLabel *count(const char *objectName);

    ViewContext m_context;
    Stepper *m_retention;
    QList<QWidget *> m_statRows;
    QLabel *m_judgements;
    QLabel *m_analysisCache;
    QLabel *m_chatTransactions;
    QLabel *m_total;
    ElidedLabel *m_unavailable;
    QPushButton *m_refresh;
    QPushButton *m_deleteAll;
};

} // namespace qelt
