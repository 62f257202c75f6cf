#include "views/analysis/PromptAlternativeCard.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/PanelParts.h"
#include "views/kit/Dimmed.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/PrimaryButton.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

// Lines the rationale may take; more than it will ever need.
constexpr int kRationaleLines = 50;

} // namespace

PromptAlternativeCard::PromptAlternativeCard(const ViewContext &context, QWidget *parent)
    : RoundedCard(context.theme, parent), m_state(context.state), m_theme(context.theme),
      m_rationale(new ElidedLabel(context.theme, {}, this)), m_textLabel(new ElidedLabel(context.theme, {}, this)),
      m_edit(panel::smallButton(QStringLiteral("Edit"), QStringLiteral("alternative.edit"),
                                QStringLiteral("Copy this recommended prompt into the entry field"), this)),
      m_submit(panel::smallButton(QStringLiteral("Submit"), QStringLiteral("alternative.submit"),
                                  QStringLiteral("Send this recommended prompt now"), this))
{
    setObjectName(QStringLiteral("panel.alternative"));
    setFill(&ThemePalette::background);
    setStrokeWidth(0);
    setCornerRadius(10);

    m_rationale->setObjectName(QStringLiteral("alternative.rationale"));
    m_rationale->setFont(QELTTheme::captionFont());
    m_rationale->setMaximumLines(kRationaleLines);
    m_textLabel->setObjectName(QStringLiteral("alternative.text"));
    m_textLabel->setFont(QELTTheme::captionFont());
    m_textLabel->setMaximumLines(kTextLines);
    m_textLabel->setColor(&ThemePalette::textMuted);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_edit, 0, Qt::AlignVCenter);
    buttons->addWidget(m_submit, 0, Qt::AlignVCenter);
    buttons->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::kGroup, spacing::kGroup, spacing::kGroup, spacing::kGroup);
    column->setSpacing(spacing::kRow);
    column->addWidget(m_rationale);
    column->addWidget(m_textLabel);
    column->addLayout(buttons);

    connect(m_edit, &QPushButton::clicked, this, &PromptAlternativeCard::edit);
    connect(m_submit, &QPushButton::clicked, this, &PromptAlternativeCard::submit);
    makePrimary(context.theme, m_submit, PrimarySize::small);
}

void PromptAlternativeCard::setAlternative(const PromptAlternative &alternative, bool reused)
{
    m_id = alternative.id;
    m_text = alternative.text;
    m_rationale->setFullText(alternative.rationale);
    m_textLabel->setFullText(alternative.text);
    if (reused != m_reused) {
        m_reused = reused;
        m_rationale->setColor(reused ? ThemeColor(&ThemePalette::textMuted) : ThemeColor(&ThemePalette::text));
    }
    m_edit->setEnabled(!reused);
    m_submit->setEnabled(!reused);
    setDimmed(this, reused);
}

void PromptAlternativeCard::edit()
{
    // A short text closes the panel, and this card with it, inside the call.
    AppState &state = m_state;
    const QString text = m_text;
    state.useAlternativeAsDraft(text);
}

void PromptAlternativeCard::submit()
{
    AppState &state = m_state;
    const QString text = m_text;
    state.send(text);
}

} // namespace qelt
