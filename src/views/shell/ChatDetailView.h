#pragma once

#include "views/ViewContext.h"
#include "views/kit/Backdrop.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QDialog;
class QLayoutItem;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;

namespace qelt {

class IntelligencePanelView;
class InputBarView;
class StatusFooterView;

// The chat pane: the Judge results, the empty-state hero or the transcript,
// with the intelligence panel, the input bar and the status footer below,
// over the background and its accent glow. What it shows follows the state;
// it also opens the routing-analysis sheet while the state asks for it.
class ChatDetailView final : public QWidget, public Backdrop
{
    Q_OBJECT

public:
    enum class MainArea { compareResults, hero, transcript };

    static constexpr int kMaxPanelHeight = 320;
    static constexpr int kPanelSpringMs = 350;
    static constexpr int kEmptyChangeMs = 280;
    static constexpr int kResultCountChangeMs = 250;
    static constexpr int kGlowInnerRadius = 40;
    static constexpr int kGlowOuterRadius = 520;
    static constexpr qreal kGlowOpacity = 0.18;
    // Rows of glow drawn at a time while its image is not made yet, and how
    // long painting rests before it is.
    static constexpr int kGlowStripRows = 16;
    static constexpr int kGlowSettleMs = 150;
    // Narrower than this, the input bar gives up its side margins.
    static constexpr int kCompactWidth = 320;

    static QString bottomAnchorID() { return QStringLiteral("qelt.message.bottom"); }

    explicit ChatDetailView(const ViewContext &context, QWidget *parent = nullptr);

    // True with no selection, a selected id that is not listed, or a
    // selected session without messages.
    bool isEmpty() const;
    MainArea mainArea() const { return m_mainArea; }
    QWidget *mainView() const { return m_mainView; }
    InputBarView *inputBar() const { return m_inputBar; }
    IntelligencePanelView *intelligencePanel() const { return m_panel; }
    QDialog *routingSheet() const; // null while closed
    StatusFooterView *footer() const { return m_footer; }

    void paintBackdrop(QPainter &painter, const QRect &rect) const override;
    // Whether the glow's image for this size and palette is made.
    bool hasGlowImage() const { return glowIsCurrent(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    MainArea wantedMainArea() const;
    void followMainArea();
    void followPanel();
    void followRoutingSheet();
    // Scroll-to-bottom shows only over a transcript that can scroll.
    void fadeOut(QWidget *leaving, int durationMs, qreal endScale, int endDrop);
    void retire(QLayoutItem *item, QWidget *leaving);
    bool glowIsCurrent() const;
    const QImage &glow() const;

    ViewContext m_context;
    QVBoxLayout *m_column;
    QWidget *m_mainView = nullptr;
    MainArea m_mainArea = MainArea::hero;
    bool m_wasEmpty = true;
    qsizetype m_resultCount = 0;
    QWidget *m_panelSlot;
    IntelligencePanelView *m_panel = nullptr;
    QVariantAnimation *m_panelSpring;
    StatusFooterView *m_footer;
    InputBarView *m_inputBar = nullptr;
    QWidget *m_inputHolder = nullptr;
    QPointer<QDialog> m_sheet;
    // The background with its glow, drawn again only for a new size or palette.
    mutable QImage m_glow;
    mutable std::pair<QColor, QColor> m_glowColours;
    QTimer *m_glowSettle;
};

} // namespace qelt
