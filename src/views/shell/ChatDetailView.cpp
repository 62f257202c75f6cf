#include "views/shell/ChatDetailView.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeStore.h"
#include "views/analysis/CompareResultsView.h"
#include "views/analysis/IntelligencePanelView.h"
#include "views/analysis/RoutingAnalysisView.h"
#include "views/chat/AccentGlow.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/chat/EmptyHeroView.h"
#include "views/chat/SnapshotFade.h"
#include "views/chat/StatusFooterView.h"
#include "views/chat/input/InputBarView.h"
#include "views/kit/SheetPlacement.h"

#include <QDialog>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace qelt {

namespace {

constexpr int kSideMargin = spacing::kInset;

QWidget *inMargins(QWidget *child, int side, int bottom, QWidget *parent)
{
    auto *slot = new QWidget(parent);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(side, 0, side, bottom);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    return slot;
}

} // namespace

ChatDetailView::ChatDetailView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_column(new QVBoxLayout(this)),
      m_panelSlot(inMargins(nullptr, kSideMargin, spacing::kRow, this)), m_panelSpring(new QVariantAnimation(this)),
      m_footer(new StatusFooterView(context, this)), m_glowSettle(new QTimer(this))
{
    m_glowSettle->setSingleShot(true);
    m_glowSettle->setInterval(kGlowSettleMs);
    connect(m_glowSettle, &QTimer::timeout, this, [this] {
        if (isVisible())
            glow(); // the same pixels: nothing to paint again
    });
    setObjectName(QStringLiteral("chatDetail"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_wasEmpty = isEmpty();
    m_resultCount = context.state.compareResults().size();
    m_mainArea = wantedMainArea();
    m_mainView = m_mainArea == MainArea::compareResults
                     ? static_cast<QWidget *>(new CompareResultsView(context, context.state.compareResults(), this))
                 : m_mainArea == MainArea::hero ? static_cast<QWidget *>(new EmptyHeroView(context.theme, this))
                                                : new MessageListView(context, bottomAnchorID(), this);
    m_column->addWidget(m_mainView, 1);

    m_panelSlot->setObjectName(QStringLiteral("chat.panelSlot"));
    m_panelSlot->hide();
    m_column->addWidget(m_panelSlot);
    // The input bar keeps room for its card's shadow inside its own edges.
    m_inputBar = new InputBarView(context);
    m_inputHolder = inMargins(m_inputBar, kSideMargin - InputBarView::kShadowSide, 0, this);
    m_column->addWidget(m_inputHolder);
    m_column->addWidget(m_footer);

    m_panelSpring->setDuration(kPanelSpringMs);
    m_panelSpring->setEasingCurve(QEasingCurve::OutBack);
    connect(m_panelSpring, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &height) { m_panelSlot->setMaximumHeight(qMax(0, height.toInt())); });
    connect(m_panelSpring, &QVariantAnimation::finished, this,
            [this] { m_panelSlot->setMaximumHeight(QWIDGETSIZE_MAX); });

    const AppState &state = context.state;
    for (const auto signal : {&AppState::sessionsChanged, &AppState::judgeChanged}) {
        connect(&state, signal, this, &ChatDetailView::followMainArea);
        connect(&state, signal, this, &ChatDetailView::followPanel);
    }
    connect(&state, &AppState::analysisChanged, this, &ChatDetailView::followPanel);
    connect(&state, &AppState::analysisChanged, this, &ChatDetailView::followRoutingSheet);
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    followPanel();
    followRoutingSheet();
    // Present whatever the pane shows and however long the transcript is.
    m_inputBar->setScrollToBottomShown(true);
}

void ChatDetailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // In a narrow column (a flyout open beside a small window) the input bar
    // keeps only its shadow's room at the sides, so its controls fit.
    const int side = width() < kCompactWidth ? 0 : kSideMargin - InputBarView::kShadowSide;
    if (m_inputHolder->layout()->contentsMargins().left() != side)
        m_inputHolder->layout()->setContentsMargins(side, 0, side, 0);
}

bool ChatDetailView::isEmpty() const
{
    const AppState &state = m_context.state;
    if (!state.selectedSessionID())
        return true;
    for (const ChatSession &session : state.sessions()) {
        if (session.id == *state.selectedSessionID())
            return session.messages.isEmpty();
    }
    return true;
}

QDialog *ChatDetailView::routingSheet() const
{
    return m_sheet;
}

ChatDetailView::MainArea ChatDetailView::wantedMainArea() const
{
    if (!m_context.state.compareResults().isEmpty())
        return MainArea::compareResults;
    return isEmpty() ? MainArea::hero : MainArea::transcript;
}

void ChatDetailView::followMainArea()
{
    const AppState &state = m_context.state;
    const bool empty = isEmpty();
    const qsizetype resultCount = state.compareResults().size();
    const MainArea wanted = wantedMainArea();
    const bool countChanged = resultCount != m_resultCount;
    const int duration = empty != m_wasEmpty ? kEmptyChangeMs : kResultCountChangeMs;
    m_wasEmpty = empty;
    m_resultCount = resultCount;

    if (wanted == m_mainArea) {
        // The same view stays; Judge results show the new list.
        if (wanted == MainArea::compareResults && countChanged) {
            auto *results = new CompareResultsView(m_context, state.compareResults(), this);
            fadeOut(m_mainView, kResultCountChangeMs, 1.0, 0);
            retire(m_column->replaceWidget(m_mainView, results), m_mainView);
            m_mainView = results;
            m_mainView->show();
        } else if (wanted == MainArea::compareResults) {
            static_cast<CompareResultsView *>(m_mainView)->setResults(state.compareResults());
        }
        return;
    }

    QWidget *next = nullptr;
    switch (wanted) {
    case MainArea::compareResults: next = new CompareResultsView(m_context, state.compareResults(), this); break;
    case MainArea::hero: next = new EmptyHeroView(m_context.theme, this); break;
    case MainArea::transcript: next = new MessageListView(m_context, bottomAnchorID(), this); break;
    }
    fadeOut(m_mainView, duration, m_mainArea == MainArea::hero ? 0.98 : 1.0, 0);
    retire(m_column->replaceWidget(m_mainView, next), m_mainView);
    m_mainView = next;
    m_mainArea = wanted;
    // Now rather than on the layout's next turn, so the hero's entrance
    // starts with the switch.
    m_mainView->show();
}

void ChatDetailView::retire(QLayoutItem *item, QWidget *leaving)
{
    delete item;
    // The leaving view may be the one whose handler brought us here (Prefer
    // empties the results inside the card's click): hide it now, free it later.
    leaving->hide();
    leaving->deleteLater();
}

void ChatDetailView::followPanel()
{
    const AppState &state = m_context.state;
    const bool wanted = state.showIntelligencePanel() && state.compareResults().isEmpty();
    if (wanted == (m_panel != nullptr))
        return;
    m_panelSpring->stop();
    if (wanted) {
        m_panel = new IntelligencePanelView(m_context, kMaxPanelHeight, m_panelSlot);
        m_panelSlot->layout()->addWidget(m_panel);
        m_panelSlot->show();
        if (isVisible()) {
            // The panel's height follows its width: lay it out at the pane's first.
            m_panelSlot->resize(width(), m_panelSlot->height());
            m_panelSlot->layout()->activate();
            // Rises from the input bar: its slot grows from nothing.
            m_panelSlot->setMaximumHeight(0);
            m_panelSpring->setStartValue(0);
            m_panelSpring->setEndValue(m_panelSlot->sizeHint().height());
            m_panelSpring->start();
        }
        return;
    }
    m_panelSlot->setMaximumHeight(QWIDGETSIZE_MAX);
    fadeOut(m_panelSlot, kPanelSpringMs, 1.0, m_panelSlot->height());
    // Hidden now, deleted later: this may run inside one of the panel's own clicks.
    m_panel->hide();
    m_panel->deleteLater();
    m_panel = nullptr;
    m_panelSlot->hide();
}

void ChatDetailView::followRoutingSheet()
{
    const bool wanted = m_context.state.showRoutingAnalysis();
    if (wanted && !m_sheet) {
        auto *sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("routingAnalysisSheet"));
        sheet->setAccessibleName(QStringLiteral("Routing analysis"));
        sheet->setWindowTitle(QStringLiteral("Routing analysis"));
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(460, 520);
        centreOnParentWindow(sheet);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new RoutingAnalysisView(m_context, sheet);
        layout->addWidget(view, 1);
        connect(view, &RoutingAnalysisView::closeRequested, sheet, &QDialog::reject);
        connect(view, &RoutingAnalysisView::saved, sheet, &QDialog::accept);
        // However it closes, the state hears of it.
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (m_sheet == sheet)
                m_sheet = nullptr;
            sheet->deleteLater();
            AppState &state = m_context.state;
            if (state.showRoutingAnalysis())
                state.showRoutingAnalysis = false;
        });
        m_sheet = sheet;
        sheet->open();
    } else if (!wanted && m_sheet) {
        m_sheet->reject();
    }
}

void ChatDetailView::fadeOut(QWidget *leaving, int durationMs, qreal endScale, int endDrop)
{
    if (!isVisible() || !leaving->isVisible() || leaving->size().isEmpty())
        return;
    new SnapshotFade(leaving, durationMs, endScale, endDrop, this);
}

bool ChatDetailView::glowIsCurrent() const
{
    const ThemePalette &palette = m_context.theme.palette();
    const qreal ratio = devicePixelRatioF();
    return m_glow.size() == (QSizeF(size()) * ratio).toSize() && m_glow.devicePixelRatio() == ratio
           && m_glowColours == std::pair(palette.background, palette.accent);
}

const QImage &ChatDetailView::glow() const
{
    if (!glowIsCurrent()) {
        const ThemePalette &palette = m_context.theme.palette();
        m_glow = accentGlow(size(), devicePixelRatioF(), palette.background, palette.accent, kGlowOpacity,
                            kGlowInnerRadius, kGlowOuterRadius);
        m_glowColours = {palette.background, palette.accent};
    }
    return m_glow;
}

void ChatDetailView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (glowIsCurrent()) {
        painter.drawImage(QPoint(0, 0), m_glow);
        return;
    }
    // Without the image for this size and palette (the first frame, a
    // resize, a theme change) the rows asked for are drawn a strip at a time.
    // The whole pane's image, megabytes of fresh memory, is made once
    // painting has settled, not while the window waits for its first frame.
    const ThemePalette &palette = m_context.theme.palette();
    const qreal ratio = devicePixelRatioF();
    const QRect area = event->rect();
    const int top = int(std::floor(area.top() * ratio));
    const int bottom = int(std::ceil((area.bottom() + 1) * ratio));
    for (int row = top; row < bottom; row += kGlowStripRows) {
        const QImage strip = accentGlowRows(size(), ratio, palette.background, palette.accent, kGlowOpacity,
                                            kGlowInnerRadius, kGlowOuterRadius, row,
                                            std::min(kGlowStripRows, bottom - row));
        painter.drawImage(QPointF(0, row / ratio), strip);
    }
    m_glowSettle->start();
}

void ChatDetailView::paintBackdrop(QPainter &painter, const QRect &rect) const
{
    const QImage &image = glow();
    const qreal ratio = image.devicePixelRatio();
    painter.drawImage(QRectF(rect), image,
                      QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio));
}

} // namespace qelt
