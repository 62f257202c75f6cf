#pragma once

#include "models/appstate/StateTypes.h"
#include "views/ViewContext.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace qelt {

// The panel at the window's right edge hosting one tool screen, with a
// hairline on its left edge that lets clicks through.
class ToolFlyoutPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit ToolFlyoutPanel(const ViewContext &context, QWidget *parent = nullptr);

    // Replaces the hosted screen with a new one for `panel`.
    void showPanel(ToolPanel panel);
    QWidget *screen() const { return m_screen; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ViewContext m_context;
    QPointer<QWidget> m_screen;
    QWidget *m_hairline;
};

// The slot beside the split view that the flyout slides into: its width
// grows from 0 to the flyout's, so the split view gives up that width and is
// never covered. It follows `activeToolPanel`.
class ToolFlyoutSlot final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 220;

    explicit ToolFlyoutSlot(const ViewContext &context, QWidget *parent = nullptr);

    ToolFlyoutPanel *panel() const { return m_panel; }
    bool isAnimating() const { return m_slide.state() == QAbstractAnimation::Running; }

signals:
    // The slide in or out has ended.
    void settled();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();

    ViewContext m_context;
    ToolFlyoutPanel *m_panel;
    std::optional<ToolPanel> m_shown;
    QVariantAnimation m_slide;
};

} // namespace qelt
