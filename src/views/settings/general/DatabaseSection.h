#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

class QLabel;
class QPushButton;

namespace qelt {

class ElidedLabel;

// The General tab's "Database" section: the gateway's store as the last
// status or check reported it, and the check itself.
class DatabaseSection final : public FormSection
{
    Q_OBJECT

public:
    DatabaseSection(const ViewContext &context, QWidget *parent = nullptr);

private:
    void sync();

    AppState &m_state;
    const ThemeStore &m_theme;
    QLabel *m_engine;
    ElidedLabel *m_url;
    ElidedLabel *m_detail;
    QLabel *m_size;
    QPushButton *m_check;
    QLabel *m_ready;
    ElidedLabel *m_checkMessage;
};

} // namespace qelt
