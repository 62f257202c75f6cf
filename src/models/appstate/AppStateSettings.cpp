// General settings: the setters and save functions of the preferences window.
#include "models/appstate/AppState.h"

#include "foundation/UserDefaults.h"
#include "models/rules/SettingsRules.h"
#include "services/LocalGatewayManager.h"

#include <QTimer>

namespace qelt {

void AppState::setDefaultTemperature(double value)
{
    const double rounded = settings::roundedTemperature(value);
    defaultTemperature = rounded;
    temperature = rounded;
    storeSetting(defaults().setNumber(QStringLiteral("qelt.defaultTemperature"), rounded));
}

void AppState::setLocalGuardrailSensitiveInfo(bool on)
{
    localGuardrailSensitiveInfo = on;
    storeSetting(defaults().setBool(QStringLiteral("qelt.localGuardrailSensitiveInfo"), on));
    localGuardrailStatusMessage = std::nullopt;
}

void AppState::setLocalGuardrailPromptInjection(bool on)
{
    localGuardrailPromptInjection = on;
    storeSetting(defaults().setBool(QStringLiteral("qelt.localGuardrailPromptInjection"), on));
    localGuardrailStatusMessage = std::nullopt;
}

void AppState::saveUserDisplayName()
{
    storeSetting(defaults().setString(QStringLiteral("qelt.userDisplayName"), userDisplayName()));
}

void AppState::saveGatewayURL()
{
    storeSetting(defaults().setString(QStringLiteral("qelt.gatewayURL"), gatewayURL()));
}

void AppState::saveSoloMode()
{
    storeSetting(defaults().setBool(QStringLiteral("qelt.soloMode"), soloMode()));
    // A task of its own that begins after this call returned.
    QTimer::singleShot(0, this, [this] { applySoloMode(); });
}

QCoro::Task<> AppState::applySoloMode()
{
    // Read when the task runs: quick toggles each act on the value of their turn.
    if (soloMode()) {
        const bool stillHere = co_await useLocalGateway();
        if (!stillHere)
            co_return;
    }
    co_await refreshHealth(true);
}

void AppState::storeSetting(const Result<void> &written)
{
    // The live value stays in effect; only the next start would miss it.
    if (!written)
        qWarning("QELT: a setting could not be saved: %s", qPrintable(written.error().text));
}

} // namespace qelt
