// The OpenRouter account: key, sign-in and connection status.
#include "models/appstate/AppState.h"

#include "foundation/SecretText.h"
#include "foundation/TextFormat.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "services/QELTAPIClient.h"

namespace qelt {

namespace {

const QString kKeyPath = QStringLiteral("/v1/settings/openrouter-key");
const QString kCheckPath = QStringLiteral("/v1/settings/openrouter-key/check");
const QString kAPIKeyKey = settingkeys::openRouterAPIKey.name();
const QString kAuthMethodKey = settingkeys::openRouterAuthMethod.name();
const QString kNoKey = QStringLiteral("No OpenRouter API key configured.");
const QString kCleared = QStringLiteral("API key cleared. Add a key to use live models.");
const QString kNotReady = QStringLiteral("OpenRouter not ready");
const QString kSignInCancelled = QStringLiteral("OpenRouter sign-in cancelled.");

// A request to the key routes. Their error answers may echo the key, so
// the error tells the "detail" message alone, never the body.
template<typename Response>
QCoro::Task<Result<Response>> keyRouteRequest(QELTAPIClient &client, QString base, QString path, QByteArray method,
                                              std::optional<QByteArray> body = std::nullopt)
{
    const auto target = QELTAPIClient::url(base, path);
    if (!target)
        co_return target.error();
    const auto answer = co_await client.send(method, *target, body);
    if (!answer)
        co_return answer.error();
    if (answer->status < 200 || answer->status > 299)
        co_return QELTAPIError::badStatus(
            answer->status, QELTAPIClient::detailMessage(answer->body).value_or(QStringLiteral("Unknown error")));
    co_return QELTAPIClient::decodeBody<Response>(answer->body);
}

} // namespace

void AppState::markOpenRouterUnavailable(const QString &reason)
{
    openRouterReady = false;
    openRouterCreditsRemaining = std::nullopt;
    openRouterStatus = openRouterConfigured() ? kNotReady : QStringLiteral("OpenRouter not configured");
    openRouterCheckMessage = reason;
}

void AppState::applyOpenRouterConnectionStatus(const OpenRouterConnectionStatusDTO &status)
{
    openRouterReady = status.ready;
    openRouterConfigured = status.configured;
    if (!status.maskedKey.isEmpty())
        openRouterMaskedKey = text::withoutSecrets(status.maskedKey);
    if (status.ready) {
        openRouterCreditsRemaining = status.creditsRemaining;
        openRouterStatus = status.creditsRemaining
                               ? QStringLiteral("OpenRouter ready (credits $") + text::fixed(*status.creditsRemaining, 2)
                                     + QStringLiteral(")")
                               : QStringLiteral("OpenRouter ready");
    } else {
        openRouterCreditsRemaining = std::nullopt;
        openRouterStatus = kNotReady;
    }
    if (!status.message.isEmpty())
        openRouterCheckMessage = text::withoutSecrets(status.message);
}

QCoro::Task<> AppState::refreshOpenRouterKeyStatus()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto status = co_await client().openRouterKeyStatus(base);
    if (!self || !status)
        co_return;
    openRouterConfigured = status->configured;
    openRouterMaskedKey = text::withoutSecrets(status->maskedKey);
    openRouterKeyRequired = status->required;
    if (status->configured) {
        isEditingOpenRouterKey = false;
        openRouterKeyDraft = QString();
    } else {
        isEditingOpenRouterKey = true;
        markOpenRouterUnavailable(kNoKey);
    }
}

QCoro::Task<> AppState::refreshOpenRouterStatus()
{
    const auto self = lifetime();
    if (!openRouterConfigured()) {
        markOpenRouterUnavailable(kNoKey);
        co_return;
    }
    const QString base = gatewayURL();
    const auto status =
        co_await keyRouteRequest<OpenRouterConnectionStatusDTO>(client(), base, kCheckPath, QByteArrayLiteral("POST"));
    if (!self)
        co_return;
    if (status)
        applyOpenRouterConnectionStatus(*status);
    else
        markOpenRouterUnavailable(status.error().text);
}

QCoro::Task<> AppState::checkOpenRouterConnection()
{
    const auto self = lifetime();
    openRouterCheckMessage = std::nullopt;
    if (!openRouterConfigured()) {
        markOpenRouterUnavailable(QString());
        openRouterCheckMessage = openRouterStatus();
        co_return;
    }
    const QString base = gatewayURL();
    const auto status =
        co_await keyRouteRequest<OpenRouterConnectionStatusDTO>(client(), base, kCheckPath, QByteArrayLiteral("POST"));
    if (!self)
        co_return;
    if (status) {
        applyOpenRouterConnectionStatus(*status);
        openRouterCheckMessage = text::withoutSecrets(status->message);
    } else {
        markOpenRouterUnavailable(status.error().text);
        openRouterCheckMessage = status.error().text;
    }
}

void AppState::acceptOpenRouterKey(const OpenRouterKeyStatusDTO &status, const QString &key, const QString &method)
{
    openRouterConfigured = status.configured;
    openRouterMaskedKey = text::withoutSecrets(status.maskedKey, {key});
    openRouterKeyRequired = status.required;
    openRouterKeyDraft = QString();
    isEditingOpenRouterKey = false;
    openRouterAuthMethod = method;
    storeSetting(defaults().setString(kAuthMethodKey, method));
    // Written only now that the gateway holds the key; a gateway this
    // program launches later is handed the same one.
    storeSetting(defaults().setString(kAPIKeyKey, key));
    openRouterStatus = kNotReady;
    openRouterReady = false;
    openRouterCheckMessage = std::nullopt;
}

QCoro::Task<Result<OpenRouterKeyStatusDTO>> AppState::sendOpenRouterKey(QString key)
{
    // Held from here on: no text the app shows or stores may carry it.
    text::rememberSecret(key);
    OpenRouterKeyUpdateDTO update;
    update.apiKey = key;
    const auto encoded = json::encodeObject(update);
    if (!encoded)
        co_return encoded.error();
    const QString base = gatewayURL();
    auto status = co_await keyRouteRequest<OpenRouterKeyStatusDTO>(
        client(), base, kKeyPath, QByteArrayLiteral("PUT"), QJsonDocument(*encoded).toJson(QJsonDocument::Compact));
    if (!status)
        co_return Error{status.error().kind, text::withoutSecrets(status.error().text, {key}), status.error().status};
    co_return status;
}

QCoro::Task<> AppState::saveOpenRouterKey()
{
    const auto self = lifetime();
    const QString key = openRouterKeyDraft().trimmed();
    if (key.isEmpty()) {
        openRouterKeyMessage = QStringLiteral("Enter an OpenRouter API key first.");
        co_return;
    }
    const auto status = co_await sendOpenRouterKey(key);
    if (!self)
        co_return;
    if (!status) {
        openRouterKeyMessage = status.error().text;
        applyDefaultModelPricing();
        fillMissingPricingWithDefaults();
        co_return;
    }
    acceptOpenRouterKey(*status, key, QStringLiteral("manual"));
    openRouterKeyMessage = QStringLiteral("API key saved.");
    openRouterCreditsRemaining = std::nullopt;
    co_await refreshHealth(true);
    if (!self)
        co_return;
    co_await refreshModelPricing(true, std::nullopt);
}

QCoro::Task<> AppState::clearOpenRouterKey()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto status =
        co_await keyRouteRequest<OpenRouterKeyStatusDTO>(client(), base, kKeyPath, QByteArrayLiteral("DELETE"));
    if (!self)
        co_return;
    if (!status) {
        openRouterKeyMessage = status.error().text;
        co_return;
    }
    openRouterConfigured = status->configured;
    openRouterMaskedKey = text::withoutSecrets(status->maskedKey);
    openRouterKeyDraft = QString();
    isEditingOpenRouterKey = true;
    openRouterKeyMessage = kCleared;
    openRouterAuthMethod = QString();
    storeSetting(defaults().remove(kAuthMethodKey));
    markOpenRouterUnavailable(kCleared);
    // Removed only now that the gateway no longer holds the key.
    storeSetting(defaults().remove(kAPIKeyKey));
    applyDefaultModelPricing();
    co_await refreshHealth(true);
}

void AppState::beginEditingOpenRouterKey()
{
    isEditingOpenRouterKey = true;
    openRouterKeyDraft = QString();
    openRouterKeyMessage = std::nullopt;
    openRouterCheckMessage = std::nullopt;
}

void AppState::cancelEditingOpenRouterKey()
{
    isEditingOpenRouterKey = false;
    openRouterKeyDraft = QString();
}

QCoro::Task<> AppState::connectOpenRouterWithOAuth()
{
    const auto self = lifetime();
    if (isOpenRouterOAuthInFlight())
        co_return;
    const quint64 run = ++m_signInRuns;
    isOpenRouterOAuthInFlight = true;
    canCancelOpenRouterSignIn = true;
    openRouterKeyMessage = std::nullopt;
    // A run that was cancelled, or followed by a newer one, writes nothing.
    const auto current = [&] { return self && run == m_signInRuns; };
    const auto failed = [&](const Error &error) {
        openRouterKeyMessage = error.kind == Error::Kind::Cancelled ? kSignInCancelled : text::withoutSecrets(error.text);
        isOpenRouterOAuthInFlight = false;
        canCancelOpenRouterSignIn = false;
    };

    const auto signedIn = co_await openRouterOAuth().signIn();
    if (!current())
        co_return;
    if (!signedIn) {
        failed(signedIn.error());
        co_return;
    }
    // The key exists now: from here the run ends as a success or with the
    // gateway's error, never as "cancelled".
    canCancelOpenRouterSignIn = false;
    const QString key = signedIn->trimmed();
    const auto status = co_await sendOpenRouterKey(key);
    if (!current())
        co_return;
    if (!status) {
        failed(status.error());
        co_return;
    }
    acceptOpenRouterKey(*status, key, QStringLiteral("oauth"));
    openRouterKeyMessage = QStringLiteral("Signed in with OpenRouter — key saved.");
    co_await checkOpenRouterConnection();
    if (!current())
        co_return;
    co_await refreshModelPricing(true, std::nullopt);
    if (!current())
        co_return;
    isOpenRouterOAuthInFlight = false;
}

void AppState::cancelOpenRouterSignIn()
{
    if (!isOpenRouterOAuthInFlight() || !canCancelOpenRouterSignIn())
        return;
    // The run's own end comes later; its number tells it to change nothing.
    ++m_signInRuns;
    openRouterOAuth().cancel();
    isOpenRouterOAuthInFlight = false;
    canCancelOpenRouterSignIn = false;
    openRouterKeyMessage = kSignInCancelled;
}

} // namespace qelt
