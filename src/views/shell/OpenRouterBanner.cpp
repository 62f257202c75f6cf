#include "views/shell/OpenRouterBanner.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/PrimaryButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qelt {

OpenRouterBanner::OpenRouterBanner(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("openRouterBanner"));
    setAccessibleName(QStringLiteral("OpenRouter subscription required"));
    // Most launches never show the banner: its contents (and the style sheet
    // its button needs) wait until it is first wanted.
    setVisible(false);
    connect(&context.theme, &ThemeStore::paletteChanged, this, [this] {
        if (m_button)
            restyle();
    });
    const auto follow = [this] {
        const bool show = wanted(m_context.state);
        if (show && !m_button)
            build();
        setVisible(show);
    };
    connect(&context.state, &AppState::healthChanged, this, follow);
    connect(&context.state, &AppState::openRouterChanged, this, follow);
    follow();
}

void OpenRouterBanner::build()
{
    m_icon = new QLabel(this);
    m_icon->setAccessibleName(QStringLiteral("Key"));
    auto *text = new QLabel(
        QStringLiteral("OpenRouter subscription required — connect in Preferences → Subscription to enable live models."),
        this);
    text->setFont(QELTTheme::captionFont());
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    m_button = new QPushButton(QStringLiteral("Open Preferences"), this);
    m_button->setObjectName(QStringLiteral("banner.openPreferences"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(QELTTheme::noteFont());
    makePrimary(m_context.theme, m_button, PrimarySize::small);
    connect(m_button, &QPushButton::clicked, this, &OpenRouterBanner::openPreferencesRequested);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::kBlock, spacing::kGroup, spacing::kBlock, spacing::kGroup);
    row->setSpacing(spacing::kGroup);
    row->addWidget(m_icon);
    row->addWidget(text, 1);
    row->addWidget(m_button);
    restyle();
}

bool OpenRouterBanner::wanted(const AppState &state)
{
    return state.gatewayReady() && !state.openRouterConfigured();
}

void OpenRouterBanner::restyle()
{
    const ThemePalette &palette = m_context.theme.palette();
    QPalette white = this->palette();
    white.setColor(QPalette::WindowText, palette.textOnAccent);
    setPalette(white);
    m_icon->setPixmap(symbolPixmap(QStringLiteral("key.fill"), palette.textOnAccent, 13, devicePixelRatioF()));
    update();
}

void OpenRouterBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_context.theme.palette().background);
    QColor danger = m_context.theme.palette().danger;
    danger.setAlphaF(0.92f);
    painter.fillRect(rect(), danger);
}

} // namespace qelt
