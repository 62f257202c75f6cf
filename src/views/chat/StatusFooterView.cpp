#include "views/chat/StatusFooterView.h"

#include "foundation/TextFormat.h"
#include "models/VersionInfo.h"
#include "models/appstate/AppState.h"
#include "services/wire/RouteMode.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/StatusDot.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FlowLayout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

namespace qelt {

namespace {

constexpr int kSpinnerDiameter = 10;

ThemeColor readyColor(bool ready)
{
    return ready ? ThemeColor(&ThemePalette::accent) : ThemeColor(&ThemePalette::danger);
}

ThemeColor readyTextColor(bool ready)
{
    return ready ? ThemeColor(&ThemePalette::textMuted) : ThemeColor(&ThemePalette::danger);
}

ThemeColor sessionCacheColor(SessionCacheHealth health)
{
    switch (health) {
    case SessionCacheHealth::healthy: return {&ThemePalette::textMuted};
    case SessionCacheHealth::ok: return {&ThemePalette::preferredHighlight};
    case SessionCacheHealth::warn: return {&ThemePalette::danger};
    }
    return {&ThemePalette::textMuted};
}

} // namespace

StatusFooterView::StatusFooterView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_gatewayDot(dot(QStringLiteral("footer.gatewayDot"))),
      m_gatewayText(label(QStringLiteral("footer.gateway"))), m_databaseDot(dot(QStringLiteral("footer.databaseDot"))),
      m_databaseText(label(QStringLiteral("footer.database"))),
      m_openRouterDot(dot(QStringLiteral("footer.openRouterDot"))),
      m_openRouterText(label(QStringLiteral("footer.openRouter"))), m_cacheDot(dot(QStringLiteral("footer.cacheDot"))),
      m_cacheText(label(QStringLiteral("footer.cache"))), m_promptCache(label(QStringLiteral("footer.promptCache"))),
      m_generation(new QWidget(this)), m_spinner(new BusySpinner(context.theme, kSpinnerDiameter, m_generation)),
      m_generationText(new ElidedLabel(context.theme, {}, m_generation)),
      m_activity(label(QStringLiteral("footer.activity"))), m_routeMode(label(QStringLiteral("footer.routeMode"))),
      m_version(label(QStringLiteral("footer.version")))
{
    setObjectName(QStringLiteral("statusFooter"));
    setAccessibleName(QStringLiteral("Status"));
    // As tall as its lines at its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_generation->setObjectName(QStringLiteral("footer.generationRow"));
    m_generationText->setObjectName(QStringLiteral("footer.generation"));
    m_generationText->setFont(tabularDigitFont(QELTTheme::captionFont()));
    m_generationText->setColor(&ThemePalette::accent);
    m_spinner->setColor(&ThemePalette::accent);
    auto *generationRow = new QHBoxLayout(m_generation);
    generationRow->setContentsMargins(0, 0, 0, 0);
    generationRow->setSpacing(spacing::kSmall);
    generationRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    generationRow->addWidget(m_generationText, 1, Qt::AlignVCenter);

    // The right end keeps its full texts; the others give way.
    m_routeMode->setColor(&ThemePalette::textMuted);
    m_routeMode->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_version->setColor(ThemeColor(&ThemePalette::textMuted, 0.7));
    m_version->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // One line while everything fits, the route mode and version pushed to
    // the right end; in a narrow pane the items wrap onto further lines in
    // the same order, each keeping its whole text, a dot beside its text.
    auto *flow = new FlowLayout(kSpacing, spacing::kTight, this);
    flow->setContentsMargins(spacing::kScreen, spacing::kRow, spacing::kScreen, spacing::kRow);
    const auto pair = [this](StatusDot *dot, ElidedLabel *text) {
        auto *group = new QWidget(this);
        group->setObjectName(text->objectName() + QStringLiteral("Item"));
        auto *row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kSpacing);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        row->addWidget(text, 0, Qt::AlignVCenter);
        return group;
    };
    for (QWidget *item : std::initializer_list<QWidget *>{
             pair(m_gatewayDot, m_gatewayText), pair(m_databaseDot, m_databaseText),
             pair(m_openRouterDot, m_openRouterText), pair(m_cacheDot, m_cacheText), m_promptCache, m_generation,
             m_activity})
        flow->addWidget(item);
    m_push = new QWidget(this);
    m_push->setObjectName(QStringLiteral("footer.push"));
    m_push->setFixedSize(0, 0);
    flow->addWidget(m_push);
    flow->addWidget(m_routeMode);
    flow->addWidget(m_version);
    m_flow = flow;

    const AppState &state = context.state;
    for (const auto signal : {&AppState::healthChanged, &AppState::openRouterChanged, &AppState::sessionsChanged,
                              &AppState::sendChanged, &AppState::shellChanged, &AppState::modelsChanged})
        connect(&state, signal, this, &StatusFooterView::refresh);
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    refresh();
}

ElidedLabel *StatusFooterView::label(const QString &objectName)
{
    auto *text = new ElidedLabel(m_context.theme, {}, this);
    text->setObjectName(objectName);
    text->setFont(QELTTheme::captionFont());
    text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    return text;
}

StatusDot *StatusFooterView::dot(const QString &objectName)
{
    auto *item = new StatusDot(m_context.theme, this);
    item->setObjectName(objectName);
    return item;
}

QString StatusFooterView::openRouterSummary(const AppState &state)
{
    QStringList parts;
    if (const auto &message = state.openRouterCheckMessage(); message && !message->isEmpty())
        parts.append(*message);
    if (const auto &credits = state.openRouterCreditsRemaining())
        parts.append(QStringLiteral("Credits $") + text::fixed(*credits, 2));
    if (!state.openRouterMaskedKey().isEmpty())
        parts.append(state.openRouterMaskedKey());
    return parts.isEmpty() ? QStringLiteral("OpenRouter") : parts.join(QStringLiteral(" · "));
}

QString StatusFooterView::sessionCacheHelp(SessionCacheHealth health, const QString &label)
{
    switch (health) {
    case SessionCacheHealth::healthy:
        return QStringLiteral("Local session cache is a healthy size (%1).").arg(label);
    case SessionCacheHealth::ok:
        return QStringLiteral("Local session cache is growing (%1). Compact from Preferences if typing feels slow.")
            .arg(label);
    case SessionCacheHealth::warn:
        return QStringLiteral("Local session cache is large (%1). Compact or clear it from Preferences to restore "
                              "responsiveness.")
            .arg(label);
    }
    return {};
}

QString StatusFooterView::elapsedText(qint64 milliseconds)
{
    if (milliseconds > 999)
        return text::fixed(double(milliseconds) / 1000.0, 1) + u's';
    return QString::number(milliseconds) + QStringLiteral("ms");
}

QString StatusFooterView::versionText()
{
    return QStringLiteral("# v") + VersionInfo::forThisBuild().shortVersion.value_or(QStringLiteral("0.3.28"));
}

void StatusFooterView::refresh()
{
    const AppState &state = m_context.state;

    m_gatewayDot->setColor(readyColor(state.gatewayReady()));
    m_gatewayText->setFullText(state.gatewayStatus());
    m_gatewayText->setColor(readyTextColor(state.gatewayReady()));

    m_databaseDot->setColor(readyColor(state.databaseReady()));
    m_databaseText->setFullText(state.databaseStatus());
    m_databaseText->setColor(readyTextColor(state.databaseReady()));
    m_databaseText->setHelp(state.databasePath().isEmpty() ? state.databaseDetail() : state.databasePath());

    m_openRouterDot->setColor(readyColor(state.openRouterReady()));
    m_openRouterText->setFullText(state.openRouterStatus());
    m_openRouterText->setColor(readyTextColor(state.openRouterReady()));
    m_openRouterText->setHelp(openRouterSummary(state));

    const ThemeColor cacheColor = sessionCacheColor(state.sessionCacheHealth());
    m_cacheDot->setColor(cacheColor);
    m_cacheText->setFullText(QStringLiteral("Cache Size ") + state.sessionCacheLabel());
    m_cacheText->setColor(cacheColor);
    m_cacheText->setHelp(sessionCacheHelp(state.sessionCacheHealth(), state.sessionCacheLabel()));

    const QString &verdict = state.lastCacheLabel();
    const bool cached = verdict == QLatin1String("cached");
    m_promptCache->setVisible(cached || verdict == QLatin1String("not cached"));
    m_promptCache->setFullText(verdict);
    m_promptCache->setColor(cached ? ThemeColor(&ThemePalette::accent) : ThemeColor(&ThemePalette::textMuted));

    showActivity();

    m_routeMode->setFullText(title(state.routeMode()));
    m_version->setFullText(versionText());
    pushToTheEnd();
}

void StatusFooterView::pushToTheEnd()
{
    // The flexible space: what one line leaves over goes before the route
    // mode. A long activity text elides to keep the line, down to a least
    // width; below that the items wrap and there is no space.
    m_activity->setMaximumWidth(QWIDGETSIZE_MAX);
    int used = 0;
    int shown = 0;
    for (int i = 0; i < m_flow->count(); ++i) {
        QLayoutItem *item = m_flow->itemAt(i);
        if (item->widget() == m_push || item->isEmpty())
            continue;
        used += item->sizeHint().width();
        ++shown;
    }
    const QMargins margins = m_flow->contentsMargins();
    used += margins.left() + margins.right() + kSpacing * shown; // the push adds one more gap
    int room = width() - used;
    if (room < 0 && !m_activity->isHidden()) {
        const int left = m_activity->sizeHint().width() + room;
        if (left >= kActivityLeastWidth) {
            m_activity->setMaximumWidth(left);
            room = 0;
        }
    }
    m_push->setVisible(room >= 0);
    m_push->setFixedWidth(qMax(0, room));
}

void StatusFooterView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    pushToTheEnd();
}

void StatusFooterView::showActivity()
{
    const AppState &state = m_context.state;
    const GenerationPhase phase = state.generationPhase();
    const bool generating = phase == GenerationPhase::thinking || phase == GenerationPhase::streaming;
    m_generation->setVisible(generating);
    if (generating) {
        m_generationText->setFullText((phase == GenerationPhase::thinking ? QStringLiteral("Thinking")
                                                                          : QStringLiteral("Streaming")) +
                                      QStringLiteral(" · ") + elapsedText(state.generationElapsedMs()));
        // An Enter refused while the reply runs is told at once, or it seems to do nothing.
        if (!state.lastErrorIsSendRefusal()) {
            m_activity->hide();
            return;
        }
    }
    if (state.lastError()) {
        m_activity->setFullText(*state.lastError());
        m_activity->setColor(&ThemePalette::danger);
    } else if (state.localGuardrailStatusMessage()) {
        m_activity->setFullText(*state.localGuardrailStatusMessage());
        m_activity->setColor(&ThemePalette::preferredHighlight);
    } else if (state.lastLatencyMs()) {
        m_activity->setFullText(QStringLiteral("last ") + QString::number(*state.lastLatencyMs()) +
                                QStringLiteral("ms"));
        m_activity->setColor(ThemeColor(&ThemePalette::textMuted, 0.8));
    } else {
        m_activity->hide();
        return;
    }
    m_activity->show();
}

void StatusFooterView::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_context.theme.palette();
    QPainter painter(this);
    QColor fill = palette.sidebar;
    fill.setAlphaF(fill.alphaF() * 0.9f);
    painter.fillRect(rect(), fill);
    painter.fillRect(QRect(0, 0, width(), 1), palette.hairline);
}

} // namespace qelt
