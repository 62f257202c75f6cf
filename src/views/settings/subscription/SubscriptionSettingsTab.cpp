#include "views/settings/subscription/SubscriptionSettingsTab.h"

#include "models/appstate/AppState.h"
#include "views/settings/general/LocalGuardrailsSection.h"
#include "views/settings/subscription/OpenRouterKeySection.h"
#include "views/settings/subscription/OpenRouterSignInSection.h"

namespace qelt {

SubscriptionSettingsTab::SubscriptionSettingsTab(const ViewContext &context, QWidget *parent)
    : SettingsForm(parent), m_signIn(new OpenRouterSignInSection(context)), m_key(new OpenRouterKeySection(context)),
      m_guardrails(new LocalGuardrailsSection(context))
{
    setObjectName(QStringLiteral("subscriptionSettingsTab"));
    addSection(m_signIn);
    addSection(m_key);
    addSection(m_guardrails);
    connect(&context.state, &AppState::openRouterChanged, this, [this] {
        m_signIn->sync();
        m_key->sync();
    });
    connect(&context.state, &AppState::shellChanged, m_guardrails, &LocalGuardrailsSection::sync);
}

} // namespace qelt
