#include "views/settings/general/GatewaySection.h"

#include "models/appstate/AppState.h"
#include "services/LocalGatewayManager.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/SettingsTexts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace qelt {

namespace {

constexpr int kFieldWidth = 360;

QLineEdit *field(const char *objectName, const QString &accessibleName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setAccessibleName(accessibleName);
    edit->setMinimumWidth(kFieldWidth);
    return edit;
}

} // namespace

GatewaySection::GatewaySection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Gateway"), parent), m_state(context.state), m_theme(context.theme),
      m_solo(new QCheckBox(QStringLiteral("Voze mode (auto-start local gateway)"))),
      m_managerMessage(settingstexts::caption(context.theme)),
      m_url(field("general.gatewayURL", QStringLiteral("Gateway URL"))),
      m_apiRoot(field("general.apiRoot", QStringLiteral("API root path (optional)"))),
      m_check(new QPushButton(QStringLiteral("Check connection"))), m_status(new QLabel)
{
    setObjectName(QStringLiteral("general.gateway"));
    m_solo->setObjectName(QStringLiteral("general.soloMode"));
    addRow(settingstexts::paddedRow(m_solo));
    addRow(settingstexts::caption(context.theme, wording::kGatewaySourceCaption));
    // Kept in place, but takes no room while the manager has said nothing.
    m_managerMessage->setObjectName(QStringLiteral("general.gatewayMessage"));
    m_managerMessage->setMinimumHeight(m_managerMessage->fontMetrics().height() + 8);
    addRow(m_managerMessage);
    addRow(QStringLiteral("Gateway URL"), m_url);
    addRow(QStringLiteral("API root path (optional)"), m_apiRoot);

    m_check->setObjectName(QStringLiteral("general.checkConnection"));
    m_status->setObjectName(QStringLiteral("general.gatewayStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(QELTTheme::bodyFont());
    auto *checkRow = new QWidget;
    auto *line = new QHBoxLayout(checkRow);
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->addWidget(m_check);
    line->addWidget(m_status);
    line->addStretch(1);
    addRow(checkRow);

    m_apiRoot->setText(m_state.apiRoot());

    connect(m_solo, &QCheckBox::toggled, this, [this](bool on) { m_state.soloMode = on; });
    connect(m_url, &QLineEdit::textEdited, this, [this](const QString &text) { m_state.gatewayURL = text; });
    connect(m_url, &QLineEdit::returnPressed, this, &GatewaySection::checkConnection);
    // The whole text as it is, untrimmed; a cleared field stores "".
    connect(m_apiRoot, &QLineEdit::textEdited, &m_state, &AppState::setAPIRoot);
    connect(m_apiRoot, &QLineEdit::editingFinished, &m_state, &AppState::saveAPIRoot);
    connect(m_check, &QPushButton::clicked, this, &GatewaySection::checkConnection);

    LocalGatewayManager &manager = m_state.gatewayManager();
    const auto showMessage = [message = m_managerMessage](const QString &text) {
        message->setFullText(text);
        message->setVisible(!text.isEmpty());
    };
    showMessage(manager.lastMessage());
    connect(&manager, &LocalGatewayManager::lastMessageChanged, m_managerMessage, showMessage);
    connect(&m_state, &AppState::shellChanged, this, &GatewaySection::syncShell);
    connect(&m_state, &AppState::healthChanged, this, &GatewaySection::syncHealth);
    connect(&m_theme, &ThemeStore::paletteChanged, this, &GatewaySection::syncHealth);
    syncShell();
    syncHealth();
}

void GatewaySection::showEvent(QShowEvent *event)
{
    FormSection::showEvent(event);
    // The value found at the first showing is not a change.
    if (!m_seenSolo)
        m_seenSolo = m_state.soloMode();
}

void GatewaySection::syncShell()
{
    const bool solo = m_state.soloMode();
    {
        const QSignalBlocker quiet(m_solo);
        m_solo->setChecked(solo);
    }
    if (m_url->text() != m_state.gatewayURL()) {
        const QSignalBlocker quiet(m_url);
        m_url->setText(m_state.gatewayURL());
    }
    if (m_seenSolo && *m_seenSolo != solo) {
        m_seenSolo = solo;
        if (isVisible())
            m_state.saveSoloMode();
    }
}

void GatewaySection::syncHealth()
{
    const bool ready = m_state.gatewayReady();
    m_status->setText(ready ? QStringLiteral("Gateway ready") : QStringLiteral("Gateway not ready"));
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, ready ? m_theme.palette().accent : m_theme.palette().danger);
    m_status->setPalette(palette);
}

void GatewaySection::checkConnection()
{
    m_state.checkGatewayConnection();
}

} // namespace qelt
