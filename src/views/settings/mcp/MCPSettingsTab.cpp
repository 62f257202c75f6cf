#include "views/settings/mcp/MCPSettingsTab.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "views/kit/FormSection.h"
#include "views/settings/mcp/MCPServerEditorView.h"
#include "views/settings/mcp/MCPServerRow.h"
#include "views/settings/mcp/MCPServerRowText.h"
#include "views/settings/mcp/MCPStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qelt {

namespace {

const QString kCaption = QStringLiteral(
    "Enabled servers are available as tools in Auto/Manual chat. Judge mode does not use MCP. The Nmap Scanner "
    "(local) is managed by QELT — enable it to run a local, token-authenticated nmap server. Playwright/stdio is "
    "deferred.");

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(mcpstyle::caption());
    label->setForegroundRole(QPalette::PlaceholderText); // the secondary text style
    return label;
}

} // namespace

MCPSettingsTab::MCPSettingsTab(const ViewContext &context, QWidget *parent)
    : SettingsForm(parent), m_context(context), m_mcpSwitch(new QCheckBox(QStringLiteral("Use MCP servers"))),
      m_counts(captionLabel({}, nullptr)), m_servers(new FormSection(context.theme, QStringLiteral("Servers"))),
      m_add(new QPushButton(QStringLiteral("Add server…"))),
      m_rows(KeyedWidgetList<QUuid, MCPServerRow>::inSection(*m_servers, 0),
             KeyedWidgetList<QUuid, MCPServerRow>::Repeats::firstOnly)
{
    setObjectName(QStringLiteral("mcpSettingsTab"));
    AppState &state = context.state;

    m_mcpSwitch->setObjectName(QStringLiteral("mcp.use"));
    m_counts->setObjectName(QStringLiteral("mcp.counts"));
    auto *mcp = addSection(new FormSection(context.theme, QStringLiteral("MCP")));
    auto *switchRow = new QWidget;
    auto *switchLine = new QVBoxLayout(switchRow);
    switchLine->setContentsMargins(0, 7, 0, 7);
    switchLine->setSpacing(spacing::kSmall);
    switchLine->addWidget(m_mcpSwitch);
    switchLine->addWidget(captionLabel(kCaption, switchRow));
    switchLine->addWidget(m_counts);
    mcp->addRow(switchRow);

    addSection(m_servers);
    m_add->setObjectName(QStringLiteral("mcp.add"));
    m_add->setAutoDefault(false);
    auto *addRow = new QWidget;
    auto *addLine = new QHBoxLayout(addRow);
    addLine->setContentsMargins(0, 7, 0, 7);
    addLine->addWidget(m_add);
    addLine->addStretch(1);
    m_servers->addRow(addRow);
    m_rows.setTabAfter(m_mcpSwitch); // the rows come before "Add server…"

    // Only the choice: no server starts or stops, no server's switch moves.
    connect(m_mcpSwitch, &QCheckBox::toggled, &state, &AppState::setMCPEnabled);
    connect(m_add, &QPushButton::clicked, this, [this] { openEditor(MCPEditorTarget::newServer()); });
    connect(&state, &AppState::mcpChanged, this, &MCPSettingsTab::refresh);
    refresh();
}

void MCPSettingsTab::refresh()
{
    AppState &state = m_context.state;
    {
        const QSignalBlocker quiet(m_mcpSwitch);
        m_mcpSwitch->setChecked(state.mcpEnabled());
    }
    const QList<MCPServerConfig> &servers = state.mcpServers();
    const QString counts = mcprow::countsText(mcp::counts(servers));
    if (m_counts->text() != counts)
        m_counts->setText(counts);

    // A repeated id shows once.
    QList<QUuid> ids;
    ids.reserve(servers.size());
    for (const MCPServerConfig &server : servers)
        ids.append(server.id);
    m_rows.sync(
        ids,
        [&](int index) {
            auto *row = new MCPServerRow(state, m_context.theme, servers[index]);
            connect(row, &MCPServerRow::editRequested, this,
                    [this](QUuid id) { openEditor(MCPEditorTarget::edit(id)); });
            return row;
        },
        [&servers](MCPServerRow *row, int index) { row->refresh(servers[index]); });
}

void MCPSettingsTab::openEditor(const MCPEditorTarget &target)
{
    if (m_editor)
        return; // one sheet at a time
    m_editorTarget = target;
    std::optional<QUuid> id;
    if (target.kind == MCPEditorTarget::Kind::edit)
        id = target.serverID;
    auto *editor = new MCPServerEditorView(m_context, id, window());
    m_editor = editor;
    connect(editor, &QDialog::finished, this, [this, editor] {
        // Every way out clears the target, so Edit opens a fresh sheet.
        m_editorTarget.reset();
        m_editor = nullptr;
        editor->deleteLater();
    });
    editor->open();
}

} // namespace qelt
