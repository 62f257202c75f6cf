#pragma once

#include "models/SystemMetricsMonitor.h"
#include "models/appstate/StateTypes.h"
#include "views/ViewContext.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <optional>

class QSplitter;

namespace qelt {

class MainToolbar;
class OpenRouterBanner;
class ToolFlyoutSlot;

// The main window's content: the toolbar over the session sidebar and the
// chat pane in a split view, the OpenRouter banner over the chat pane, and
// the tool flyout at the right edge.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSidebarMinimum = 220;
    static constexpr int kSidebarIdeal = 260;
    static constexpr int kSidebarMaximum = 320;
    static constexpr QSize kMinimumSize{980, 640};
    // The chat column's least width: what a window at its minimum leaves it
    // beside the sidebar at its least and an open flyout.
    static constexpr int kChatColumnMinimum = kMinimumSize.width() - kToolPanelFlyoutWidth - kSidebarMinimum;

    explicit ContentView(const ViewContext &context, QWidget *parent = nullptr);

    QSplitter *splitter() const { return m_splitter; }
    ToolFlyoutSlot *flyout() const { return m_flyout; }
    OpenRouterBanner *banner() const { return m_banner; }
    MainToolbar *toolbar() const { return m_toolbar; }
    SystemMetricsMonitor &systemMetrics() { return m_metrics; }

signals:
    void openPreferencesRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fitFlyout();
    void flyoutSettled();

    ViewContext m_context;
    SystemMetricsMonitor m_metrics;
    MainToolbar *m_toolbar;
    QSplitter *m_splitter;
    OpenRouterBanner *m_banner;
    ToolFlyoutSlot *m_flyout;
    bool m_metricsPaused = false; // stopped while the window is minimised
    bool m_flyoutOpen = false;
    QList<int> m_sizesBeforeFlyout;     // the split view's columns before the flyout came
    std::optional<QRect> m_frameBeforeFlyout; // the window's geometry when the flyout made it grow
};

} // namespace qelt
