#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace qelt {

class ElidedLabel;
class FullWidthTemperatureSlider;
class Stepper;

// The "General" tab of the preferences: the gateway, start-up, the tray
// item, the budget, the session cache, the gateway's store, the default
// temperature, the analysis delay and the deletion of every session.
class GeneralSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    GeneralSettingsTab(const ViewContext &context, QWidget *parent = nullptr);

    // "Immediate" at 0, else "%.1f s".
    static QString idleText(double seconds);

protected:
    void showEvent(QShowEvent *event) override;

private:
    FormSection *startupSection();
    FormSection *traySection();
    FormSection *sessionCacheSection();
    FormSection *temperatureSection();
    FormSection *analysisSection();
    FormSection *sessionsSection();

    void syncShell();
    void syncSessions();
    void syncAnalysis();

    const ViewContext m_context;
    AppState &m_state;
    QCheckBox *m_openLastSession = nullptr;
    QCheckBox *m_showInTray = nullptr;
    QLabel *m_cacheSize = nullptr;
    QLabel *m_temperatureValue = nullptr;
    FullWidthTemperatureSlider *m_temperature = nullptr;
    Stepper *m_idle = nullptr;
    QLabel *m_idleText = nullptr;
    QCheckBox *m_skipOnJudgement = nullptr;
    QPushButton *m_deleteAll = nullptr;
};

} // namespace qelt
