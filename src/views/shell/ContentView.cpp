#include "views/shell/ContentView.h"

#include "models/appstate/AppState.h"
#include "theme/ThemeStore.h"
#include "views/shell/ChatDetailView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/OpenRouterBanner.h"
#include "views/shell/SystemMetricsTitleView.h"
#include "views/shell/ToolFlyoutPanel.h"
#include "views/sidebar/SidebarView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <utility>

namespace qelt {

ContentView::ContentView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_toolbar(new MainToolbar(context, this)),
      m_splitter(new QSplitter(Qt::Horizontal, this)), m_banner(new OpenRouterBanner(context, this)),
      m_flyout(new ToolFlyoutSlot(context, this))
{
    setObjectName(QStringLiteral("contentView"));
    connect(m_toolbar, &MainToolbar::openPreferencesRequested, this, &ContentView::openPreferencesRequested);
    m_toolbar->setCentreWidget(new SystemMetricsTitleView(m_metrics, context.theme, m_toolbar));
    connect(m_banner, &OpenRouterBanner::openPreferencesRequested, this, &ContentView::openPreferencesRequested);

    auto *sidebar = new SidebarView(context, m_splitter);
    sidebar->setMinimumWidth(kSidebarMinimum);
    sidebar->setMaximumWidth(kSidebarMaximum);

    auto *detail = new QWidget(m_splitter);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    detailColumn->addWidget(m_banner);
    detailColumn->addWidget(new ChatDetailView(context, detail), 1);
    // The chat column lays its controls out down to this width, so a window
    // at its minimum holds the sidebar, the chat and a flyout side by side.
    detail->setMinimumWidth(kChatColumnMinimum - m_splitter->handleWidth());

    m_splitter->addWidget(sidebar);
    m_splitter->addWidget(detail);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarIdeal, 1000});

    // The flyout is the split view's sibling, so it takes width from it
    // instead of covering it.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_splitter, 1);
    row->addWidget(m_flyout);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    column->addLayout(row, 1);

    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    connect(&context.state, &AppState::shellChanged, this, &ContentView::fitFlyout);
    connect(m_flyout, &ToolFlyoutSlot::settled, this, &ContentView::flyoutSettled);
}

void ContentView::fitFlyout()
{
    const bool open = m_context.state.activeToolPanel().has_value();
    if (open == m_flyoutOpen)
        return;
    m_flyoutOpen = open;
    QWidget *frame = window();
    if (!open) {
        // The width goes back to the split view as the flyout slides out;
        // a window that grew for it returns to where it was.
        if (m_frameBeforeFlyout && frame->isVisible() && !frame->isMaximized() && !frame->isFullScreen())
            frame->setGeometry(*m_frameBeforeFlyout);
        m_frameBeforeFlyout.reset();
        return;
    }
    // Reopened while still sliding out: the widths from before the first
    // opening are the ones to return to.
    if (m_sizesBeforeFlyout.isEmpty())
        m_sizesBeforeFlyout = m_splitter->sizes();
    // The split view gives up the flyout's width: the chat column first, then
    // the sidebar. Only what even that cannot give makes the window wider,
    // never past the screen's available width, and never off the screen.
    const int shortfall = m_splitter->minimumSizeHint().width() + kToolPanelFlyoutWidth - width();
    if (shortfall <= 0 || !frame->isVisible() || frame->isMaximized() || frame->isFullScreen())
        return;
    const QScreen *where = frame->screen();
    if (!where)
        return;
    const QRect area = where->availableGeometry();
    const QRect outer = frame->frameGeometry();
    const int grow = std::min(shortfall, area.width() - outer.width());
    if (grow <= 0)
        return;
    m_frameBeforeFlyout = frame->geometry();
    QRect inner = frame->geometry();
    inner.setWidth(inner.width() + grow);
    const int overhang = outer.right() + grow - area.right();
    if (overhang > 0)
        inner.translate(-std::min(overhang, outer.left() - area.left()), 0);
    frame->setGeometry(inner);
}

void ContentView::flyoutSettled()
{
    // Closed: the columns get back the widths they had before it opened.
    if (!m_flyoutOpen && !m_sizesBeforeFlyout.isEmpty()) {
        m_splitter->setSizes(m_sizesBeforeFlyout);
        m_sizesBeforeFlyout.clear();
    }
}

void ContentView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().background);
}

void ContentView::showEvent(QShowEvent *event)
{
    // A restore from the taskbar is not a new showing: sampling goes on
    // with a fresh sample, and nothing else happens.
    if (event->spontaneous()) {
        if (std::exchange(m_metricsPaused, false))
            m_metrics.start(2);
        return;
    }
    m_metricsPaused = false;
    m_metrics.start(2);
    // The first health check sets the banner; the window stays usable meanwhile.
    m_context.state.refreshHealth(false);
}

void ContentView::hideEvent(QHideEvent *event)
{
    // Minimised (a spontaneous hide) or hidden: nothing samples meanwhile.
    if (event->spontaneous() && m_metrics.isRunning())
        m_metricsPaused = true;
    m_metrics.stop();
}

} // namespace qelt
