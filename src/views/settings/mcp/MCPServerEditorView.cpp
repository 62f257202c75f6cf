#include "views/settings/mcp/MCPServerEditorView.h"

#include "models/appstate/AppState.h"
#include "models/rules/MCPServerRules.h"
#include "theme/Spacing.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/DestructiveButton.h"
#include "views/kit/FormSection.h"
#include "views/kit/LinkOpener.h"
#include "views/kit/ScrollSafe.h"
#include "views/settings/mcp/MCPStyle.h"
#include "views/settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kFieldWidth = 280;

struct AuthChoice
{
    MCPAuthStyle style;
    const char *label;
};
constexpr AuthChoice kAuthChoices[] = {
    {MCPAuthStyle::none, "None"}, {MCPAuthStyle::bearer, "Bearer token"}, {MCPAuthStyle::header, "Custom header"}};

QString authLabel(MCPAuthStyle style)
{
    for (const AuthChoice &choice : kAuthChoices) {
        if (choice.style == style)
            return QString::fromLatin1(choice.label);
    }
    return {};
}

QLineEdit *field(const QString &name, const QString &objectName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setAccessibleName(name);
    edit->setMinimumWidth(kFieldWidth);
    return edit;
}

QLabel *caption(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(mcpstyle::caption());
    label->setForegroundRole(QPalette::PlaceholderText); // the secondary text style
    label->setContentsMargins(0, spacing::kTight, 0, spacing::kSmall);
    return label;
}

QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *push = new QPushButton(text, parent);
    push->setObjectName(objectName);
    // Return in a field presses Save only, never Delete or Reset credentials.
    push->setAutoDefault(false);
    return push;
}

} // namespace

MCPServerEditorView::MCPServerEditorView(const ViewContext &context, std::optional<QUuid> serverID, QWidget *parent)
    : QDialog(parent), m_state(context.state), m_theme(context.theme), m_serverID(serverID)
{
    setObjectName(QStringLiteral("mcpServerEditor"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    load();

    const QString title = m_serverID ? QStringLiteral("Edit MCP server") : QStringLiteral("Add MCP server");
    setWindowTitle(title);
    setAccessibleName(title);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("mcpEditor.title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(mcpstyle::headline());
    m_cancel = button(QStringLiteral("Cancel"), QStringLiteral("mcpEditor.cancel"), this);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(spacing::kScreen, spacing::kScreen, spacing::kScreen, spacing::kScreen);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_cancel);

    // The three sections fit the sheet without scrolling.
    m_formArea = new SettingsForm(this, SettingsForm::Placement::sheet);
    m_formArea->setObjectName(QStringLiteral("mcpEditor.form"));
    build();

    m_delete = button(QStringLiteral("Delete"), QStringLiteral("mcpEditor.delete"), this);
    m_reset = button(QStringLiteral("Reset credentials"), QStringLiteral("mcpEditor.reset"), this);
    makeDestructive(m_theme, m_delete);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("mcpEditor.save"));
    m_save->setDefault(true);
    m_delete->setVisible(m_serverID && !m_form.isPreset);
    m_reset->setVisible(m_serverID && m_form.isPreset);
    connect(m_delete, &QPushButton::clicked, this, [this] {
        m_state.deleteMCPServer(*m_serverID);
        accept();
    });
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_state.resetMCPPreset(*m_serverID);
        accept();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!m_form.canSave())
            return;
        save();
        accept();
    });
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(spacing::kScreen, spacing::kScreen, spacing::kScreen, spacing::kScreen);
    footer->addWidget(m_delete);
    footer->addWidget(m_reset);
    footer->addStretch(1);
    footer->addWidget(m_save);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(m_formArea, 1);
    column->addLayout(footer);

    showForm();
    if (m_name && m_formArea->isEnabled())
        m_name->setFocus();
}

void MCPServerEditorView::load()
{
    if (m_didLoad)
        return;
    m_didLoad = true;
    m_form = MCPServerForm::load(m_state.mcpServers(), m_serverID);
}

void MCPServerEditorView::build()
{
    const bool editable = m_form.fieldsEditable();
    const auto locked = [this](FormSection *section, const QString &label, const QString &value) {
        auto *text = new QLabel(value);
        text->setObjectName(QStringLiteral("mcpEditor.locked"));
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        text->setAccessibleName(label);
        m_locked.insert(label, text);
        return section->addRow(label, text);
    };
    const auto orDash = [](const QString &value) { return value.isEmpty() ? QStringLiteral("—") : value; };

    auto *server = m_formArea->addSection(new FormSection(m_theme, QStringLiteral("Server")));
    if (editable) {
        m_name = field(QStringLiteral("Name"), QStringLiteral("mcpEditor.name"));
        m_name->setText(m_form.name);
        server->addRow(QStringLiteral("Name"), m_name);
        m_url = field(QStringLiteral("URL"), QStringLiteral("mcpEditor.url"));
        m_url->setText(m_form.url);
        m_url->setEnabled(!m_form.isDeferred);
        server->addRow(QStringLiteral("URL"), m_url);
        connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_form.name = text;
            showForm();
        });
        connect(m_url, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_form.url = text;
            showForm();
        });
    } else {
        locked(server, QStringLiteral("Name"), m_form.name);
        locked(server, QStringLiteral("URL"), orDash(m_form.url));
    }
    if (m_form.isDeferred) {
        m_deferredNote = caption(QStringLiteral("Playwright / stdio servers are not available yet. Remote HTTP only for now."),
                                 QStringLiteral("mcpEditor.deferredNote"));
        server->addRow(m_deferredNote);
    }
    m_enabled = new QCheckBox;
    m_enabled->setObjectName(QStringLiteral("mcpEditor.enabled"));
    m_enabled->setAccessibleName(QStringLiteral("Enabled"));
    m_enabled->setChecked(m_form.enabled);
    m_enabled->setEnabled(!m_form.isDeferred);
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { m_form.enabled = on; });
    server->addRow(QStringLiteral("Enabled"), m_enabled);

    auto *auth = m_formArea->addSection(new FormSection(m_theme, QStringLiteral("Authentication")));
    if (editable) {
        m_auth = new ScrollSafe<QComboBox>;
        m_auth->setObjectName(QStringLiteral("mcpEditor.auth"));
        m_auth->setAccessibleName(QStringLiteral("Auth"));
        for (const AuthChoice &choice : kAuthChoices)
            m_auth->addItem(QString::fromLatin1(choice.label), int(choice.style));
        m_auth->setCurrentIndex(m_auth->findData(int(m_form.authStyle)));
        auth->addRow(QStringLiteral("Auth"), m_auth);
        m_header = field(QStringLiteral("Header name"), QStringLiteral("mcpEditor.header"));
        m_header->setText(m_form.authHeaderName);
        m_headerRow = auth->addRow(QStringLiteral("Header name"), m_header);
        connect(m_auth, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_form.authStyle = MCPAuthStyle(m_auth->itemData(index).toInt());
            showForm();
        });
        connect(m_header, &QLineEdit::textEdited, this, [this](const QString &text) { m_form.authHeaderName = text; });
    } else {
        locked(auth, QStringLiteral("Auth"), authLabel(m_form.authStyle));
        m_lockedHeaderRow = locked(auth, QStringLiteral("Header name"), m_form.authHeaderName);
    }
    m_key = field(QStringLiteral("API key / token"), QStringLiteral("mcpEditor.key"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setText(m_form.apiKey);
    connect(m_key, &QLineEdit::textEdited, this, [this](const QString &text) { m_form.apiKey = text; });
    m_keyRow = auth->addRow(QStringLiteral("API key / token"), m_key);
    m_keyCaption = caption(wording::kServerKeyCaption, QStringLiteral("mcpEditor.keyCaption"));
    auth->addRow(m_keyCaption);
    m_noKey = caption(QStringLiteral("No API key required."), QStringLiteral("mcpEditor.noKey"));
    auth->addRow(m_noKey);

    auto *docs = m_formArea->addSection(new FormSection(m_theme, QStringLiteral("Docs")));
    if (editable) {
        m_docs = field(QStringLiteral("Documentation URL"), QStringLiteral("mcpEditor.docs"));
        m_docs->setText(m_form.docsURL);
        docs->addRow(QStringLiteral("Documentation URL"), m_docs);
        connect(m_docs, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_form.docsURL = text;
            showForm();
        });
    } else {
        locked(docs, QStringLiteral("Documentation URL"), orDash(m_form.docsURL));
    }
    m_openDocs = button(QStringLiteral("Open docs"), QStringLiteral("mcpEditor.openDocs"), nullptr);
    m_openDocs->setFlat(true);
    m_openDocs->setCursor(Qt::PointingHandCursor);
    const auto linkColor = [this] {
        QPalette palette = m_openDocs->palette();
        palette.setColor(QPalette::ButtonText, mcpstyle::accent().resolve(m_theme.palette()));
        m_openDocs->setPalette(palette);
    };
    linkColor();
    connect(&m_theme, &ThemeStore::paletteChanged, m_openDocs, linkColor);
    connect(m_openDocs, &QPushButton::clicked, this, [this] {
        if (const auto link = mcp::docsLink(m_form.docsURL))
            LinkOpener::open(*link);
    });
    auto *openRow = new QWidget;
    auto *openLine = new QHBoxLayout(openRow);
    openLine->setContentsMargins(0, spacing::kTight, 0, spacing::kTight);
    openLine->addWidget(m_openDocs);
    openLine->addStretch(1);
    m_openDocsRow = docs->addRow(openRow);

    // An edited deferred server can only be deleted or reset.
    m_formArea->setEnabled(!(m_form.isDeferred && m_serverID));
}

QLabel *MCPServerEditorView::lockedValue(const QString &label) const
{
    return m_locked.value(label);
}

void MCPServerEditorView::showForm()
{
    const bool header = m_form.authStyle == MCPAuthStyle::header;
    if (m_headerRow)
        m_headerRow->setVisible(header);
    if (m_lockedHeaderRow)
        m_lockedHeaderRow->setVisible(header);
    const bool keyed = m_form.authStyle != MCPAuthStyle::none;
    m_keyRow->setVisible(keyed);
    m_keyCaption->setVisible(keyed);
    m_noKey->setVisible(!keyed);
    m_openDocsRow->setVisible(mcp::docsLink(m_form.docsURL).has_value());
    m_save->setEnabled(m_form.canSave());
}

void MCPServerEditorView::save()
{
    const MCPServerForm::Saved saved = m_form.save(m_state.mcpServers(), m_serverID);
    if (saved.isNew)
        m_state.addCustomMCPServer(saved.server);
    else
        m_state.updateMCPServer(saved.server);
}

} // namespace qelt
