#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qelt {

class ElidedLabel;

// The General tab's "Gateway" section: Voze mode, the local gateway's last
// word, the gateway's address (live as typed, stored at the check), the API
// root folder and the connection check with its verdict.
class GatewaySection final : public FormSection
{
    Q_OBJECT

public:
    GatewaySection(const ViewContext &context, QWidget *parent = nullptr);

    QLabel *statusLabel() const { return m_status; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncShell();
    void syncHealth();
    void checkConnection();

    AppState &m_state;
    const ThemeStore &m_theme;
    QCheckBox *m_solo;
    ElidedLabel *m_managerMessage;
    QLineEdit *m_url;
    QLineEdit *m_apiRoot;
    QPushButton *m_check;
    QLabel *m_status;
    // Voze mode as last seen since the tab was first shown; none before.
    std::optional<bool> m_seenSolo;
};

} // namespace qelt
