// General settings: the setters and save functions of the preferences window.
#include "models/appstate/AppState.h"

#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/SettingsRules.h"
#include "services/LocalGatewayManager.h"

#include <QTimer>

#include <utility>

namespace qelt {

void AppState::setDefaultTemperature(double value)
{
    const double rounded = settings::roundedTemperature(value);
    defaultTemperature = rounded;
    temperature = rounded;
    storeSetting(defaults().setNumber(settingkeys::defaultTemperature.name(), rounded));
}

void AppState::setLocalGuardrailSensitiveInfo(bool on)
{
    localGuardrailSensitiveInfo = on;
    storeSetting(defaults().setBool(settingkeys::localGuardrailSensitiveInfo.name(), on));
    localGuardrailStatusMessage = std::nullopt;
}

void AppState::setLocalGuardrailPromptInjection(bool on)
{
    localGuardrailPromptInjection = on;
    storeSetting(defaults().setBool(settingkeys::localGuardrailPromptInjection.name(), on));
    localGuardrailStatusMessage = std::nullopt;
}

void AppState::setUserDisplayName(const QString &text)
{
    userDisplayName = text;
    storeTypedSetting(settingkeys::userDisplayName.name(), text);
}

void AppState::saveUserDisplayName()
{
    m_typedSettings.remove(settingkeys::userDisplayName.name());
    storeSetting(defaults().setString(settingkeys::userDisplayName.name(), userDisplayName()));
}

QString AppState::apiRoot() const
{
    const QString key = settingkeys::apiRoot.name();
    if (const auto typed = m_typedSettings.constFind(key); typed != m_typedSettings.cend())
        return *typed;
    return defaults().string(key).value_or(QString());
}

void AppState::setAPIRoot(const QString &text)
{
    storeTypedSetting(settingkeys::apiRoot.name(), text);
}

void AppState::saveAPIRoot()
{
    const QString key = settingkeys::apiRoot.name();
    if (const auto typed = m_typedSettings.constFind(key); typed != m_typedSettings.cend()) {
        const QString text = *typed;
        m_typedSettings.remove(key);
        storeSetting(defaults().setString(key, text));
    }
}

void AppState::storeTypedSetting(const QString &key, const QString &text)
{
    m_typedSettings.insert(key, text);
    if (!m_typedSettingsTimer) {
        m_typedSettingsTimer = new QTimer(this);
        m_typedSettingsTimer->setSingleShot(true);
        m_typedSettingsTimer->setInterval(kTypedSettingQuiet);
        connect(m_typedSettingsTimer, &QTimer::timeout, this, &AppState::flushTypedSettings);
    }
    // Each keystroke starts the pause again.
    m_typedSettingsTimer->start();
}

void AppState::flushTypedSettings()
{
    if (m_typedSettingsTimer)
        m_typedSettingsTimer->stop();
    const QMap<QString, QString> typed = std::exchange(m_typedSettings, {});
    for (auto entry = typed.cbegin(); entry != typed.cend(); ++entry)
        storeSetting(defaults().setString(entry.key(), entry.value()));
}

void AppState::saveGatewayURL()
{
    storeSetting(defaults().setString(settingkeys::gatewayURL.name(), gatewayURL()));
}

QCoro::Task<> AppState::checkGatewayConnection()
{
    saveGatewayURL();
    co_await refreshHealth(true);
}

QCoro::Task<> AppState::refreshPreferencesStatuses()
{
    const auto self = lifetime();
    co_await refreshDatabaseStatus();
    if (!self)
        co_return;
    co_await refreshOpenRouterKeyStatus();
}

QCoro::Task<> AppState::refreshGeneralPreferences(StillWanted whileShown)
{
    const auto self = lifetime();
    co_await refreshOpenRouterKeyStatus();
    if (!self || (whileShown && !whileShown()))
        co_return;
    // Only a value outside the range is stored again: a correction also rounds.
    const double value = defaultTemperature();
    if (value > 1 || value < 0)
        setDefaultTemperature(value);
}

void AppState::saveSoloMode()
{
    storeSetting(defaults().setBool(settingkeys::soloMode.name(), soloMode()));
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

void AppState::setShowInTray(bool on)
{
    showInMenuBar = on;
    storeSetting(defaults().setBool(settingkeys::showInMenuBar.name(), on));
}

void AppState::setOpenLastSessionOnStartup(bool on)
{
    openLastSessionOnStartup = on;
    storeSetting(defaults().setBool(settingkeys::openLastSessionOnStartup.name(), on));
}

void AppState::setMCPEnabled(bool on)
{
    mcpEnabled = on;
    storeSetting(defaults().setBool(settingkeys::mcpEnabled.name(), on));
}

void AppState::setBudgetEnabled(bool on)
{
    budgetEnabled = on;
    storeSetting(defaults().setBool(settingkeys::budgetEnabled.name(), on));
}

void AppState::storeSetting(const Result<void> &written)
{
    // The live value stays in effect; only the next start would miss it.
    if (written)
        return;
    qWarning("QELT: a setting could not be saved: %s", qPrintable(written.error().text));
    if (std::exchange(m_settingsWriteAnnounced, true))
        return;
    announceStorageProblem(written.error().text
                           + QStringLiteral(" Changes made now (prompt history, deleted and cleared sessions, budget "
                                            "caps and today's spend) stay in effect until QELT quits, but are not "
                                            "remembered after that. Check that the folder is writable and the disk is "
                                            "not full."));
}

void AppState::logSettingFailure(const Result<void> &written)
{
    if (!written)
        qWarning("QELT: a setting could not be saved: %s", qPrintable(written.error().text));
}

void AppState::announceStorageProblem(const QString &text)
{
    const QString shown = storageAlertMessage().value_or(QString());
    if (shown.contains(text))
        return;
    storageAlertMessage = shown.isEmpty() ? text : shown + QStringLiteral("\n\n") + text;
}

void AppState::announceSettingsSetAside()
{
    if (const auto kept = defaults().setAsidePath()) {
        announceStorageProblem(QStringLiteral("Your settings file could not be read. It is kept unchanged as ")
                               + *kept
                               + QStringLiteral("; QELT started with default settings (gateway URL, budget caps and "
                                                "records of deleted sessions are not in effect)."));
    }
    // Broken while we run: the next write starts a new file with the settings in effect.
    defaults().setOnSetAside([this](const QString &aside, bool rewritten) {
        announceStorageProblem(
            QStringLiteral("Your settings file could not be read. It is kept unchanged as ") + aside
            + (rewritten ? QStringLiteral("; the settings in effect were written into a new settings file, so QELT "
                                          "starts with them next time.")
                         : QStringLiteral("; the settings in effect stay so until QELT quits, but they could not be "
                                          "written into a new settings file.")));
    });
}

} // namespace qelt
