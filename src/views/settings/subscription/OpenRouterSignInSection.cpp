#include "views/settings/subscription/OpenRouterSignInSection.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/SettingsTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace qelt {

namespace {

const QString kSignIn = QStringLiteral("Sign in with OpenRouter");
const QString kWaiting = QStringLiteral("Waiting for OpenRouter\u2026");

} // namespace

OpenRouterSignInSection::OpenRouterSignInSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Sign in with OpenRouter"), parent), m_context(context),
      m_signIn(new QPushButton), m_spinner(new BusySpinner(context.theme, 12, m_signIn)),
      m_waiting(new QLabel(kWaiting, m_signIn)), m_cancel(new QPushButton(QStringLiteral("Cancel sign-in")))
{
    setObjectName(QStringLiteral("subscription.signInSection"));
    AppState &state = context.state;
    addRow(settingstexts::caption(
        context.theme, QStringLiteral("Existing OpenRouter users can authorize QELT in the browser. A user-controlled "
                                      "API key is created for your account and stored locally — no copy/paste "
                                      "required.")));

    // While it runs, the button's label is the spinner beside "Waiting for OpenRouter…".
    m_signIn->setObjectName(QStringLiteral("subscription.signIn"));
    m_signIn->setToolTip(QStringLiteral("Opens your browser so you can authorize QELT."));
    m_waiting->setObjectName(QStringLiteral("subscription.signInWaiting"));
    m_waiting->setTextFormat(Qt::PlainText);
    m_waiting->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *busy = new QHBoxLayout(m_signIn);
    busy->setContentsMargins(spacing::kGroup, 0, spacing::kGroup, 0);
    busy->setSpacing(spacing::kRow);
    busy->addStretch(1);
    busy->addWidget(m_spinner);
    busy->addWidget(m_waiting);
    busy->addStretch(1);
    const QFontMetrics metrics = m_signIn->fontMetrics();
    m_signIn->setMinimumWidth(qMax(metrics.horizontalAdvance(kSignIn) + 16 + 6,
                                   metrics.horizontalAdvance(kWaiting) + 12 + 8)
                              + 32);
    connect(m_signIn, &QPushButton::clicked, this, [&state] { state.connectOpenRouterWithOAuth(); });

    m_cancel->setObjectName(QStringLiteral("subscription.cancelSignIn"));
    connect(m_cancel, &QPushButton::clicked, this, [&state] { state.cancelOpenRouterSignIn(); });

    auto *buttons = new QWidget;
    auto *line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->addWidget(m_signIn);
    line->addWidget(m_cancel);
    line->addStretch(1);
    addRow(buttons);

    connect(&context.theme, &ThemeStore::paletteChanged, this, &OpenRouterSignInSection::paintIcon);
    sync();
}

void OpenRouterSignInSection::paintIcon()
{
    if (m_running == false)
        m_signIn->setIcon(symbolIcon(QStringLiteral("person.crop.circle.badge.checkmark"), m_context.theme.palette().text));
}

void OpenRouterSignInSection::sync()
{
    const bool running = m_context.state.isOpenRouterOAuthInFlight();
    // Offered only until the key is obtained; the run then ends on its own.
    m_cancel->setVisible(running && m_context.state.canCancelOpenRouterSignIn());
    if (m_running == running)
        return;
    m_running = running;
    m_signIn->setText(running ? QString() : kSignIn);
    m_signIn->setAccessibleName(running ? kWaiting : kSignIn);
    m_spinner->setVisible(running);
    m_waiting->setVisible(running);
    if (running)
        m_signIn->setIcon(QIcon());
    paintIcon();
    m_signIn->setEnabled(!running);
}

} // namespace qelt
