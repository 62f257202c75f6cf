#include "views/settings/general/LocalGuardrailsSection.h"

#include "models/appstate/AppState.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/SettingsTexts.h"

#include <QCheckBox>
#include <QSignalBlocker>

namespace qelt {

namespace {

QCheckBox *makeSwitch(const QString &title, const QString &help, const char *name)
{
    auto *out = new QCheckBox(title);
    out->setObjectName(QString::fromLatin1(name));
    out->setToolTip(help);
    return out;
}

} // namespace

LocalGuardrailsSection::LocalGuardrailsSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Local guardrails"), parent), m_context(context),
      m_sensitiveInfo(makeSwitch(QStringLiteral("Sensitive Info (redact)"),
                                 QStringLiteral("Locally redact credit-card numbers, SSN-like patterns, and phrases "
                                                "such as confidential / do not share."),
                                 "subscription.sensitiveInfo")),
      m_promptInjection(makeSwitch(QStringLiteral("Prompt Injection (block)"),
                                   QStringLiteral("Block sends that match OpenRouter-style prompt-injection regexes."),
                                   "subscription.promptInjection")),
      m_status(settingstexts::caption(context.theme))
{
    setObjectName(QStringLiteral("subscription.guardrailsSection"));
    AppState &state = context.state;
    addRow(settingstexts::caption(context.theme, wording::kGuardrailsCaption));
    addRow(settingstexts::paddedRow(m_sensitiveInfo));
    addRow(settingstexts::paddedRow(m_promptInjection));
    m_status->setObjectName(QStringLiteral("subscription.guardrailStatus"));
    m_status->hide();
    addRow(m_status);

    // The switch asks the state and then shows what the state holds.
    connect(m_sensitiveInfo, &QCheckBox::toggled, this, [this, &state](bool on) {
        state.setLocalGuardrailSensitiveInfo(on);
        sync();
    });
    connect(m_promptInjection, &QCheckBox::toggled, this, [this, &state](bool on) {
        state.setLocalGuardrailPromptInjection(on);
        sync();
    });
    sync();
}

void LocalGuardrailsSection::sync()
{
    const AppState &state = m_context.state;
    {
        const QSignalBlocker blocker(m_sensitiveInfo);
        m_sensitiveInfo->setChecked(state.localGuardrailSensitiveInfo());
    }
    {
        const QSignalBlocker blocker(m_promptInjection);
        m_promptInjection->setChecked(state.localGuardrailPromptInjection());
    }
    settingstexts::showOptional(m_status, state.localGuardrailStatusMessage());
}

} // namespace qelt
