#pragma once

#include "views/ViewContext.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/settings/mcp/MCPEditorTarget.h"
#include "views/settings/mcp/MCPServerEditorView.h"
#include "views/settings/SettingsForm.h"

#include <QPointer>
#include <QUuid>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace qelt {

class ElidedLabel;
class FormSection;
class MCPServerRow;

// The "MCP" tab of the preferences: whether the chat may use MCP servers,
// and the servers, one row each, with the editor for adding and editing.
class MCPSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    MCPSettingsTab(const ViewContext &context, QWidget *parent = nullptr);

    // While set, the editor is open for it.
    const std::optional<MCPEditorTarget> &mcpEditorTarget() const { return m_editorTarget; }
    MCPServerEditorView *editor() const { return m_editor; }
    // Opens the editor for `target` (Add server… and Edit do).
    void openEditor(const MCPEditorTarget &target);

    QCheckBox *mcpSwitch() const { return m_mcpSwitch; }
    QLabel *countsLabel() const { return m_counts; }
    QPushButton *addButton() const { return m_add; }
    // The rows in list order.
    const QList<MCPServerRow *> &rows() const { return m_rows.rows(); }
    MCPServerRow *row(const QUuid &id) const { return m_rows.row(id); }

private:
    void refresh();

    ViewContext m_context;
    QCheckBox *m_mcpSwitch;
    QLabel *m_counts;
    FormSection *m_servers;
    QPushButton *m_add;
    // A row that stays keeps its widgets, so a key field keeps its focus and
    // cursor while the state echoes what was typed.
    KeyedWidgetList<QUuid, MCPServerRow> m_rows;
    std::optional<MCPEditorTarget> m_editorTarget;
    QPointer<MCPServerEditorView> m_editor;
};

} // namespace qelt
