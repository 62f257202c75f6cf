#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

class LocalGuardrailsSection;
class OpenRouterKeySection;
class OpenRouterSignInSection;

// The "Subscription" tab of the preferences: the OpenRouter sign-in, the
// key the gateway holds and the local guardrails. Everything it shows is
// the state's; it keeps nothing of its own.
class SubscriptionSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    SubscriptionSettingsTab(const ViewContext &context, QWidget *parent = nullptr);

private:
    OpenRouterSignInSection *m_signIn;
    OpenRouterKeySection *m_key;
    LocalGuardrailsSection *m_guardrails;
};

} // namespace qelt
