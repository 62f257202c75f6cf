#include "views/settings/general/GeneralSettingsTab.h"

#include "foundation/TextFormat.h"
#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/DestructiveButton.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FormSection.h"
#include "views/kit/Stepper.h"
#include "views/settings/general/BudgetSection.h"
#include "views/settings/general/DatabaseSection.h"
#include "views/settings/general/FullWidthTemperatureSlider.h"
#include "views/settings/general/GatewaySection.h"
#include "views/settings/SettingsTexts.h"
#include "views/settings/SettingsView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace qelt {

namespace {

constexpr double kTemperatureStep = 0.1;
constexpr double kIdleStep = 0.5;
constexpr double kIdleMaximum = 10;
constexpr int kIdleTextMinimumWidth = 72;

QCheckBox *toggle(const char *objectName, const QString &text)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(QLatin1String(objectName));
    return box;
}

// Two texts at either end of one line.
QWidget *endsLine(QWidget *leading, QWidget *trailing)
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leading);
    row->addStretch(1);
    row->addWidget(trailing);
    return line;
}

QLabel *plainLabel(const QString &text, const QFont &font)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QLabel *secondaryLabel(const QString &text, const QFont &font)
{
    QLabel *label = plainLabel(text, font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

GeneralSettingsTab::GeneralSettingsTab(const ViewContext &context, QWidget *parent)
    : SettingsForm(parent), m_context(context), m_state(context.state)
{
    setObjectName(QStringLiteral("generalSettingsTab"));
    addSection(new GatewaySection(context));
    addSection(startupSection());
    addSection(traySection());
    addSection(new BudgetSection(context));
    addSection(sessionCacheSection());
    addSection(new DatabaseSection(context));
    addSection(temperatureSection());
    addSection(analysisSection());
    addSection(sessionsSection());

    connect(&m_state, &AppState::shellChanged, this, &GeneralSettingsTab::syncShell);
    connect(&m_state, &AppState::sessionsChanged, this, &GeneralSettingsTab::syncSessions);
    connect(&m_state, &AppState::analysisChanged, this, &GeneralSettingsTab::syncAnalysis);
    connect(&context.theme, &ThemeStore::paletteChanged, this, &GeneralSettingsTab::syncSessions);
    syncShell();
    syncSessions();
    syncAnalysis();
}

FormSection *GeneralSettingsTab::startupSection()
{
    auto *section = new FormSection(m_context.theme, QStringLiteral("Startup"));
    section->setObjectName(QStringLiteral("general.startup"));
    m_openLastSession = toggle("general.openLastSession", QStringLiteral("Open last session on startup"));
    section->addRow(settingstexts::paddedRow(m_openLastSession));
    section->addRow(settingstexts::caption(m_context.theme,
                            QStringLiteral("When off (default), QELT opens a fresh session each launch to reduce "
                                           "context exhaustion. When on, it reopens your most recent session. Empty "
                                           "sessions you never send a prompt into are discarded on quit.")));
    connect(m_openLastSession, &QCheckBox::toggled, &m_state, &AppState::setOpenLastSessionOnStartup);
    return section;
}

FormSection *GeneralSettingsTab::traySection()
{
    auto *section = new FormSection(m_context.theme, wording::kTraySection);
    section->setObjectName(QStringLiteral("general.tray"));
    m_showInTray = toggle("general.showInTray", wording::kTrayToggle);
    section->addRow(settingstexts::paddedRow(m_showInTray));
    section->addRow(settingstexts::caption(m_context.theme, wording::kTrayCaption));
    connect(m_showInTray, &QCheckBox::toggled, &m_state, &AppState::setShowInTray);
    return section;
}

FormSection *GeneralSettingsTab::sessionCacheSection()
{
    auto *section = new FormSection(m_context.theme, QStringLiteral("Session cache"));
    section->setObjectName(QStringLiteral("general.sessionCache"));
    section->addRow(settingstexts::caption(m_context.theme,
                            QStringLiteral("Local chat history stored for fast startup. Bulky image payloads are "
                                           "stripped on save, but older caches may still grow large.")));
    m_cacheSize = plainLabel(QString(), tabularDigitFont(QELTTheme::bodyFont()));
    m_cacheSize->setObjectName(QStringLiteral("general.cacheSize"));
    section->addRow(QStringLiteral("Size"), m_cacheSize);

    auto *compact = new QPushButton(QStringLiteral("Compact cache"));
    compact->setObjectName(QStringLiteral("general.compactCache"));
    auto *clear = new QPushButton(QStringLiteral("Clear cache"));
    clear->setObjectName(QStringLiteral("general.clearCache"));
    makeDestructive(m_context.theme, clear);
    connect(compact, &QPushButton::clicked, this, [this] { m_state.compactSessionCache(false); });
    connect(clear, &QPushButton::clicked, this, [this] { m_state.clearSessionCache(); });
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    row->addWidget(compact);
    row->addWidget(clear);
    row->addStretch(1);
    section->addRow(buttons);
    return section;
}

FormSection *GeneralSettingsTab::temperatureSection()
{
    auto *section = new FormSection(m_context.theme, QStringLiteral("Default temperature"));
    section->setObjectName(QStringLiteral("general.temperature"));
    auto *column = new QWidget;
    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, spacing::kTight, 0, spacing::kTight);
    lines->setSpacing(spacing::kRow);

    m_temperatureValue = secondaryLabel(QString(), tabularDigitFont(QELTTheme::bodyFont()));
    m_temperatureValue->setObjectName(QStringLiteral("general.temperatureValue"));
    lines->addWidget(endsLine(plainLabel(QStringLiteral("Temperature"), QELTTheme::bodyFont()), m_temperatureValue));

    m_temperature = new FullWidthTemperatureSlider(m_context.theme, {0, 1}, kTemperatureStep);
    m_temperature->setObjectName(QStringLiteral("general.temperatureSlider"));
    m_temperature->setAccessibleName(QStringLiteral("Default temperature"));
    lines->addWidget(m_temperature);
    connect(m_temperature, &FullWidthTemperatureSlider::valueRequested, this,
            [this](double value) { m_state.setDefaultTemperature(value); });

    lines->addWidget(endsLine(secondaryLabel(QStringLiteral("0 · Accuracy"), QELTTheme::captionFont()),
                              secondaryLabel(QStringLiteral("1 · Creativity"), QELTTheme::captionFont())));
    lines->addWidget(settingstexts::caption(m_context.theme,
                             QStringLiteral("Applies to the analysis panel on launch and whenever you change this "
                                            "default. Mid-session slider changes stay until the next launch.")));
    section->addRow(column);
    return section;
}

FormSection *GeneralSettingsTab::analysisSection()
{
    auto *section = new FormSection(m_context.theme, QStringLiteral("Prompt analysis delay"));
    section->setObjectName(QStringLiteral("general.analysis"));
    m_idle = new Stepper(m_context.theme);
    m_idle->setObjectName(QStringLiteral("general.analysisIdle"));
    m_idle->setRange(0, qint64(kIdleMaximum / kIdleStep));
    m_idle->setAccessibleTitle(QStringLiteral("Idle before analysis"));
    // Its own count is in half seconds; the text beside it says the delay.
    m_idle->setCountVisible(false);
    m_idleText = plainLabel(QString(), tabularDigitFont(QELTTheme::bodyFont()));
    m_idleText->setObjectName(QStringLiteral("general.analysisIdleText"));
    m_idleText->setMinimumWidth(kIdleTextMinimumWidth);
    m_idleText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(m_idle, &Stepper::stepRequested, this,
            [this](qint64 halfSeconds) { m_state.setAnalysisIdleSeconds(double(halfSeconds) * kIdleStep); });
    auto *control = new QWidget;
    auto *controlRow = new QHBoxLayout(control);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->addWidget(m_idleText);
    controlRow->addWidget(m_idle);
    section->addRow(QStringLiteral("Idle before analysis"), control);
    section->addRow(settingstexts::caption(m_context.theme,
                            QStringLiteral("How long to wait after you stop typing before running prompt analysis. 0 "
                                           "runs immediately; up to 10 seconds in 0.5s steps.")));

    m_skipOnJudgement = toggle("general.skipOnJudgement", QStringLiteral("Skip analysis when a judgement matches"));
    section->addRow(settingstexts::paddedRow(m_skipOnJudgement));
    connect(m_skipOnJudgement, &QCheckBox::toggled, this,
            [this](bool on) { m_state.setSkipAnalysisOnJudgement(on); });
    section->addRow(settingstexts::caption(m_context.theme,
                            QStringLiteral("When on, a matching Learning judgement greys the analysis metrics and "
                                           "reuses prior routing (token saver). Use Redo Analysis on the intelligence "
                                           "panel to recheck and update that judgement.")));
    return section;
}

FormSection *GeneralSettingsTab::sessionsSection()
{
    auto *section = new FormSection(m_context.theme, QStringLiteral("Sessions"));
    section->setObjectName(QStringLiteral("general.sessions"));
    section->addRow(settingstexts::caption(m_context.theme, wording::kDeleteAllSessionsCaption));
    m_deleteAll = new QPushButton(QStringLiteral("Delete all past sessions"));
    m_deleteAll->setObjectName(QStringLiteral("general.deleteAllSessions"));
    makeDestructive(m_context.theme, m_deleteAll);
    connect(m_deleteAll, &QPushButton::clicked, this, [this] { m_state.deleteAllPastSessions(); });
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    row->addWidget(m_deleteAll);
    row->addStretch(1);
    section->addRow(buttons);
    return section;
}

QString GeneralSettingsTab::idleText(double seconds)
{
    return seconds == 0 ? QStringLiteral("Immediate") : text::fixed(seconds, 1) + QStringLiteral(" s");
}

void GeneralSettingsTab::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    // The correction after the key status is the tab's: not once it is gone.
    m_state.refreshGeneralPreferences([tab = QPointer(this)] { return !tab.isNull(); });
}

void GeneralSettingsTab::syncShell()
{
    {
        const QSignalBlocker quiet(m_openLastSession);
        m_openLastSession->setChecked(m_state.openLastSessionOnStartup());
    }
    {
        const QSignalBlocker quiet(m_showInTray);
        m_showInTray->setChecked(m_state.showInMenuBar());
    }
    const double temperature = m_state.defaultTemperature();
    m_temperatureValue->setText(text::fixed(temperature, 1));
    m_temperature->setValue(temperature);
}

void GeneralSettingsTab::syncSessions()
{
    m_cacheSize->setText(m_state.sessionCacheLabel());
    const ThemeColor::Role role = SettingsView::sessionCacheColor(m_state.sessionCacheHealth());
    QPalette palette = m_cacheSize->palette();
    palette.setColor(QPalette::WindowText, m_context.theme.palette().*role);
    m_cacheSize->setPalette(palette);
    m_deleteAll->setEnabled(!m_state.sessions().isEmpty());
}

void GeneralSettingsTab::syncAnalysis()
{
    const double idle = m_state.analysisIdleSeconds();
    m_idleText->setText(idleText(idle));
    m_idle->setAccessibleDescription(m_idleText->text());
    {
        const QSignalBlocker quiet(m_idle);
        m_idle->setValue(std::llround(idle / kIdleStep));
    }
    {
        const QSignalBlocker quiet(m_skipOnJudgement);
        m_skipOnJudgement->setChecked(m_state.skipAnalysisOnJudgement());
    }
}

} // namespace qelt
