#include "views/shell/ToolFlyoutPanel.h"

#include "models/appstate/AppState.h"
#include "theme/ThemeStore.h"
#include "views/kit/HairlineDivider.h"
#include "views/tools/AboutView.h"
#include "views/learning/LearningView.h"
#include "views/tools/LogAnalysisView.h"
#include "views/tools/ModelPopularityView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>

namespace qelt {

namespace {

QWidget *createScreen(const ViewContext &context, ToolPanel panel, QWidget *parent)
{
    switch (panel) {
    case ToolPanel::modelPopularity: return new ModelPopularityView(context, parent);
    case ToolPanel::logAnalysis: return new LogAnalysisView(context, parent);
    case ToolPanel::learning: return new LearningView(context, parent);
    case ToolPanel::about: return new AboutView(context, parent);
    }
    return new QWidget(parent);
}

} // namespace

ToolFlyoutPanel::ToolFlyoutPanel(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_hairline(new HairlineDivider(context.theme, this, Qt::Vertical))
{
    setObjectName(QStringLiteral("toolFlyout"));
    setFixedWidth(kToolPanelFlyoutWidth);
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void ToolFlyoutPanel::showPanel(ToolPanel panel)
{
    // Every open and every switch starts the screen afresh.
    delete m_screen;
    m_screen = createScreen(m_context, panel, this);
    m_screen->setGeometry(0, 0, kToolPanelFlyoutWidth, height());
    m_screen->show();
    m_hairline->raise();
}

void ToolFlyoutPanel::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().backgroundElevated);
}

void ToolFlyoutPanel::resizeEvent(QResizeEvent *)
{
    if (m_screen)
        m_screen->setGeometry(0, 0, kToolPanelFlyoutWidth, height());
    m_hairline->setGeometry(0, 0, 1, height());
}

ToolFlyoutSlot::ToolFlyoutSlot(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_panel(new ToolFlyoutPanel(context, this))
{
    setFixedWidth(0);
    m_panel->hide();
    m_slide.setDuration(kAnimationMs);
    m_slide.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &width) {
        setFixedWidth(width.toInt());
    });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        if (!m_shown) {
            m_panel->hide();
            delete m_panel->screen();
        }
        emit settled();
    });
    connect(&context.state, &AppState::shellChanged, this, &ToolFlyoutSlot::follow);
    follow();
}

void ToolFlyoutSlot::resizeEvent(QResizeEvent *)
{
    m_panel->setGeometry(0, 0, kToolPanelFlyoutWidth, height());
}

void ToolFlyoutSlot::follow()
{
    const std::optional<ToolPanel> wanted = m_context.state.activeToolPanel();
    if (wanted == m_shown)
        return;
    const bool wasOpen = m_shown.has_value();
    m_shown = wanted;
    if (wanted) {
        m_panel->showPanel(*wanted);
        m_panel->show();
        if (wasOpen && m_slide.state() != QAbstractAnimation::Running) {
            // A switch keeps the panel in place and fades the new screen in.
            auto *fade = new QGraphicsOpacityEffect(m_panel->screen());
            m_panel->screen()->setGraphicsEffect(fade);
            auto *animation = new QPropertyAnimation(fade, "opacity", m_panel->screen());
            animation->setDuration(kAnimationMs);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            connect(animation, &QPropertyAnimation::finished, m_panel->screen(),
                    [screen = m_panel->screen()] { screen->setGraphicsEffect(nullptr); });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
            return;
        }
    }
    m_slide.stop();
    m_slide.setStartValue(width());
    m_slide.setEndValue(wanted ? kToolPanelFlyoutWidth : 0);
    m_slide.start();
}

} // namespace qelt
