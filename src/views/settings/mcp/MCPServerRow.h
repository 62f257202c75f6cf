#pragma once

#include "models/MCPServerConfig.h"
#include "views/settings/mcp/MCPManagedDetails.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLineEdit;
class QPushButton;

namespace qelt {

class AppState;
class BusySpinner;
class ElidedLabel;
class MCPTag;
class ThemeStore;

// One server of the MCP tab: name and badge, address, its switch, its key
// (or, for a managed server, what this program does for it), the status
// pill with Docs, Edit and Check, and the last check's message.
class MCPServerRow final : public QWidget
{
    Q_OBJECT

public:
    MCPServerRow(AppState &state, const ThemeStore &theme, const MCPServerConfig &server, QWidget *parent = nullptr);

    QUuid serverID() const { return m_server.id; }
    // Shows `server` as the state holds it now, with the tab-wide facts.
    void refresh(const MCPServerConfig &server);

    // 1, or 0.55 while MCP is off (deferred rows excepted).
    qreal rowOpacity() const;

    ElidedLabel *nameLabel() const { return m_name; }
    MCPTag *badge() const { return m_badge; }
    ElidedLabel *urlLabel() const { return m_url; }
    QCheckBox *enabledSwitch() const { return m_switch; }
    QLineEdit *keyField() const { return m_key; }
    MCPManagedDetails *managedDetails() const { return m_managed; }
    MCPTag *statusPill() const { return m_pill; }
    QPushButton *docsButton() const { return m_docs; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *checkButton() const { return m_check; }
    BusySpinner *checkSpinner() const { return m_spinner; }
    ElidedLabel *messageLabel() const { return m_message; }

signals:
    void editRequested(QUuid id);

private:
    struct Shown
    {
        MCPServerConfig server;
        bool mcpEnabled = false;
        bool checking = false;
        MCPManagedDetails::Facts managed;
        // A managed server's state asked for while its start or stop runs.
        std::optional<bool> pending;
        bool operator==(const Shown &) const = default;
    };
    Shown factsFor(const MCPServerConfig &server) const;
    void present(const Shown &shown);

    AppState &m_state;
    MCPServerConfig m_server;
    std::optional<Shown> m_shown;
    ElidedLabel *m_name;
    MCPTag *m_badge;
    ElidedLabel *m_url;
    QCheckBox *m_switch;
    QLineEdit *m_key;
    MCPManagedDetails *m_managed;
    MCPTag *m_pill;
    QPushButton *m_docs;
    QPushButton *m_edit;
    QPushButton *m_check;
    BusySpinner *m_spinner;
    ElidedLabel *m_message;
    QGraphicsOpacityEffect *m_fade;
};

} // namespace qelt
