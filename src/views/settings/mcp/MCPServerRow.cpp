#include "views/settings/mcp/MCPServerRow.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/LinkOpener.h"
#include "views/kit/ToolTipText.h"
#include "views/settings/mcp/MCPServerRowText.h"
#include "views/settings/mcp/MCPStyle.h"
#include "views/settings/mcp/MCPTag.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr qreal kDimmed = 0.55;

QPushButton *captionButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(mcpstyle::caption());
    button->setAutoDefault(false);
    return button;
}

MCPTag::Look badgeLook(mcp::Badge badge)
{
    switch (badge) {
    case mcp::Badge::soon:
        return {mcpstyle::primary(), mcpstyle::secondary(0.2), std::nullopt, true, false};
    case mcp::Badge::managed:
        return {mcpstyle::primary(), mcpstyle::accent(0.18), std::nullopt, true, false};
    case mcp::Badge::preset:
    case mcp::Badge::none:
        break;
    }
    return {mcpstyle::secondary(), std::nullopt, std::nullopt, false, false};
}

ThemeColor toneColor(mcp::Tone tone, qreal opacity = 1.0)
{
    switch (tone) {
    case mcp::Tone::success:
        return mcpstyle::success(opacity);
    case mcp::Tone::failure:
        return mcpstyle::failure(opacity);
    case mcp::Tone::neutral:
        break;
    }
    return mcpstyle::secondary(opacity);
}

} // namespace

MCPServerRow::MCPServerRow(AppState &state, const ThemeStore &theme, const MCPServerConfig &server, QWidget *parent)
    : QWidget(parent), m_state(state), m_server(server), m_name(new ElidedLabel(theme, {}, this)),
      m_badge(new MCPTag(theme, this)), m_url(new ElidedLabel(theme, {}, this)), m_switch(new QCheckBox(this)),
      m_key(new QLineEdit(this)), m_managed(new MCPManagedDetails(theme, this)), m_pill(new MCPTag(theme, this)),
      m_docs(captionButton(QStringLiteral("Docs"), QStringLiteral("mcp.docs"), this)),
      m_edit(captionButton(QStringLiteral("Edit"), QStringLiteral("mcp.edit"), this)),
      m_check(captionButton(QStringLiteral("Check"), QStringLiteral("mcp.check"), this)),
      m_spinner(new BusySpinner(theme, 12, this)), m_message(new ElidedLabel(theme, {}, this)),
      m_fade(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("mcp.serverRow"));
    setAccessibleRole(this, QAccessible::Grouping);
    m_name->setObjectName(QStringLiteral("mcp.name"));
    m_name->setFont(mcpstyle::headline());
    m_name->setColor(mcpstyle::primary());
    m_badge->setObjectName(QStringLiteral("mcp.badge"));
    m_url->setObjectName(QStringLiteral("mcp.url"));
    m_url->setFont(mcpstyle::caption());
    m_url->setColor(mcpstyle::secondary());
    m_url->setElideMode(Qt::ElideMiddle);
    m_url->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_switch->setObjectName(QStringLiteral("mcp.enabled"));
    m_switch->setAccessibleName(QStringLiteral("Enabled"));
    m_key->setObjectName(QStringLiteral("mcp.key"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setClearButtonEnabled(false);
    m_pill->setObjectName(QStringLiteral("mcp.status"));
    m_docs->setFlat(true);
    m_docs->setCursor(Qt::PointingHandCursor);
    const auto linkColor = [this, &theme] {
        // A link, in the accent colour of the desktop's palette.
        QPalette palette = m_docs->palette();
        palette.setColor(QPalette::ButtonText, mcpstyle::accent().resolve(theme.palette()));
        m_docs->setPalette(palette);
    };
    linkColor();
    connect(&theme, &ThemeStore::paletteChanged, m_docs, linkColor);
    m_spinner->setObjectName(QStringLiteral("mcp.checkSpinner"));
    m_message->setObjectName(QStringLiteral("mcp.message"));
    m_message->setFont(mcpstyle::caption());
    m_message->setMaximumLines(3);
    m_fade->setOpacity(1.0);
    m_fade->setEnabled(false);
    setGraphicsEffect(m_fade);

    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        m_state.setMCPServerEnabled(m_server.id, on);
        // The switch shows what the state holds: a managed server's start or
        // stop shows as asked until it decides, a deferred one never changes.
        const QSignalBlocker quiet(m_switch);
        for (const MCPServerConfig &server : m_state.mcpServers()) {
            if (server.id == m_server.id)
                m_switch->setChecked(factsFor(server).pending.value_or(server.enabled));
        }
    });
    connect(m_key, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.setMCPServerAPIKey(m_server.id, text);
    });
    connect(m_docs, &QPushButton::clicked, this, [this] {
        if (const auto link = mcp::docsLink(m_server.docsURL))
            LinkOpener::open(*link);
    });
    connect(m_edit, &QPushButton::clicked, this, [this] { emit editRequested(m_server.id); });
    connect(m_check, &QPushButton::clicked, this, [this] {
        m_state.checkMCPServerConnection(m_server.id); // runs on; the row shows its outcome
    });

    auto *names = new QHBoxLayout;
    names->setSpacing(spacing::kSmall);
    names->addWidget(m_name, 0, Qt::AlignVCenter);
    names->addWidget(m_badge, 0, Qt::AlignVCenter);
    names->addStretch(1);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(spacing::kNudge);
    titles->addLayout(names);
    titles->addWidget(m_url);
    auto *header = new QHBoxLayout;
    header->addLayout(titles, 1);
    header->addWidget(m_switch, 0, Qt::AlignTop);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(spacing::kGroup);
    actions->addWidget(m_pill, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    actions->addWidget(m_docs);
    actions->addWidget(m_edit);
    actions->addWidget(m_check);
    actions->addWidget(m_spinner);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    column->setSpacing(spacing::kRow);
    column->addLayout(header);
    column->addWidget(m_managed);
    column->addWidget(m_key);
    column->addLayout(actions);
    column->addWidget(m_message);

    refresh(server);
}

MCPServerRow::Shown MCPServerRow::factsFor(const MCPServerConfig &server) const
{
    Shown shown{server, m_state.mcpEnabled(), m_state.isCheckingMCPServer(server.id), {}, std::nullopt};
    if (const auto managed = mcp::managed(server)) {
        const bool codeScan = *managed == mcp::Managed::codeScan;
        shown.managed.codeScan = codeScan;
        shown.managed.installed = codeScan ? m_state.semgrepInstalled() : m_state.nmapInstalled();
        shown.managed.busy = codeScan ? m_state.codeScanServerBusy() : m_state.nmapServerBusy();
        shown.managed.status = codeScan ? m_state.codeScanServerStatus() : m_state.nmapServerStatus();
        shown.pending = codeScan ? m_state.codeScanServerPending() : m_state.nmapServerPending();
    }
    return shown;
}

void MCPServerRow::refresh(const MCPServerConfig &server)
{
    m_server = server;
    Shown shown = factsFor(server);
    // Most changes of the list touch one row; the others stay as they are.
    if (m_shown && *m_shown == shown)
        return;
    present(shown);
    m_shown = std::move(shown);
}

qreal MCPServerRow::rowOpacity() const
{
    return m_fade->isEnabled() ? m_fade->opacity() : 1.0;
}

void MCPServerRow::present(const Shown &shown)
{
    const MCPServerConfig &server = shown.server;
    const bool managed = server.isManaged();
    const bool deferred = server.isDeferred;

    m_name->setFullText(server.displayName());
    const mcp::Badge badge = mcp::badge(server);
    m_badge->setTag(mcprow::badgeText(badge), badgeLook(badge));
    m_url->setFullText(deferred ? QStringLiteral("Local stdio (deferred)") : server.url);
    setAccessibleName(server.displayName());

    {
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(shown.pending.value_or(server.enabled));
    }
    m_switch->setEnabled(!deferred && shown.mcpEnabled);
    setPlainToolTip(m_switch, deferred ? QStringLiteral("Playwright requires local Node — coming later")
                                       : QStringLiteral("Enable this server"));

    m_managed->setVisible(managed);
    if (managed)
        m_managed->setFacts(shown.managed);
    const bool keyShown = !managed && !deferred && server.authStyle != MCPAuthStyle::none;
    m_key->setVisible(keyShown);
    if (keyShown) {
        const QString placeholder = mcp::keyPlaceholder(server);
        m_key->setPlaceholderText(placeholder);
        m_key->setAccessibleName(placeholder);
        // The field keeps its cursor while the state echoes what was typed.
        if (m_key->text() != server.apiKey) {
            const QSignalBlocker quiet(m_key);
            m_key->setText(server.apiKey);
        }
    }

    const mcp::Pill pill = mcp::statusPill(server);
    const mcp::Tone tone = mcp::tone(pill);
    m_pill->setTag(mcprow::pillText(pill), {toneColor(tone), std::nullopt, toneColor(tone, 0.4), true, true});
    m_docs->setVisible(mcp::docsLink(server.docsURL).has_value());
    m_edit->setVisible(!managed);
    m_check->setEnabled(!deferred && !shown.checking);
    m_spinner->setVisible(shown.checking);

    m_message->setVisible(!server.lastCheckMessage.isEmpty());
    m_message->setFullText(server.lastCheckMessage);
    if (server.lastCheckStatus == MCPCheckStatus::ok)
        m_message->setColor(mcpstyle::secondary());
    else
        m_message->setColor(mcpstyle::failure(0.85));

    const bool dimmed = !shown.mcpEnabled && !deferred;
    m_fade->setOpacity(dimmed ? kDimmed : 1.0);
    // No offscreen pass for a row drawn as it is.
    m_fade->setEnabled(dimmed);
}

} // namespace qelt
