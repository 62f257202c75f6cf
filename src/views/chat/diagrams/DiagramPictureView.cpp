#include "views/chat/diagrams/DiagramPictureView.h"

#include "services/PictureBytes.h"
#include "views/chat/diagrams/DiagramLiveViews.h"
#include "views/chat/diagrams/DiagramRenderer.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace qelt {

namespace {

// A window dragged wider asks for one drawing once it rests, not one per step.
constexpr int kResizeSettleMs = 150;

} // namespace

DiagramPictureView::DiagramPictureView(double initialHeight, QWidget *parent)
    : QWidget(parent), m_height(initialHeight)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    DiagramLiveViews::shared().add(this);
}

DiagramPictureView::~DiagramPictureView()
{
    DiagramLiveViews::shared().remove(this);
    DiagramRenderer::shared().cancel(this);
}

void DiagramPictureView::setPage(Kind kind, const QString &source, bool dark)
{
    const PageKey key{kind, source, dark};
    if (m_key == key)
        return;
    m_key = key;
    setErrorText({});
    if (DiagramRenderer::shared().refused(kind == Kind::mermaid, source))
        fail(kTooComplexText, kMinimumHeight);
    else
        draw();
}

bool DiagramPictureView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (m_live && m_shown && m_shown->width != width())
            QTimer::singleShot(kResizeSettleMs, this, &DiagramPictureView::draw);
        DiagramLiveViews::shared().reconsider();
        break;
    case QEvent::Show:
        // Laid out now: a width to draw at.
        QTimer::singleShot(0, this, &DiagramPictureView::draw);
        DiagramLiveViews::shared().reconsider();
        break;
    case QEvent::Hide:
    case QEvent::Move:
        DiagramLiveViews::shared().reconsider();
        break;
    case QEvent::ScreenChangeInternal:
        QTimer::singleShot(0, this, &DiagramPictureView::draw);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void DiagramPictureView::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_picture);
}

void DiagramPictureView::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    if (live) {
        draw();
        return;
    }
    // Far from the screen: its picture goes, and it is drawn again on return.
    DiagramRenderer::shared().cancel(this);
    m_asked.reset();
    m_shown.reset();
    m_picture = {};
    update();
}

void DiagramPictureView::markNear()
{
    if (std::exchange(m_cameNear, true))
        return;
    emit cameNear();
}

std::optional<DiagramPictureView::Drawn> DiagramPictureView::wanted() const
{
    if (!m_key || !m_live || width() <= 0)
        return std::nullopt;
    return Drawn{*m_key, width(), devicePixelRatioF()};
}

void DiagramPictureView::draw()
{
    const std::optional<Drawn> page = wanted();
    if (!page || m_asked == page || m_shown == page)
        return;
    if (DiagramRenderer::shared().refused(page->key.kind == Kind::mermaid, page->key.source)) {
        fail(kTooComplexText, kMinimumHeight);
        return;
    }
    // The browser copies a drawing's <use> references, and reads its
    // attributes, as the markup asks: bounded before any page is made.
    if (page->key.kind == Kind::svg && m_workCheckedSource != page->key.source) {
        checkWorkThenDraw();
        return;
    }
    const DiagramRenderRequest request{page->key.kind == Kind::mermaid, page->key.source, page->key.dark, page->width,
                                       page->devicePixelRatio};
    // Drawn before at this width and colours: shown at once.
    if (const std::optional<DiagramRenderResult> kept = DiagramRenderer::shared().kept(request)) {
        DiagramRenderer::shared().cancel(this);
        m_asked.reset();
        m_shown = page;
        apply(*kept);
        return;
    }
    m_asked = page;
    emit pageLoadStarted();
    DiagramRenderer::shared().request(this, request, [this, drawn = *page](const DiagramRenderResult &result) {
        if (m_asked != drawn)
            return;
        m_asked.reset();
        m_shown = drawn;
        apply(result);
    });
}

void DiagramPictureView::checkWorkThenDraw()
{
    // Linear in the drawing, but a reply's drawing can run to megabytes: read
    // on a pool thread, never on the UI thread.
    if (m_workCheckingSource == m_key->source)
        return;
    m_workCheckingSource = m_key->source;
    const QPointer<DiagramPictureView> self(this);
    const QString source = m_key->source;
    QThreadPool::globalInstance()->start([self, source] {
        const bool bounded = picturebytes::checkSvgWork(source.toUtf8()) == picturebytes::SvgVerdict::closed;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, source, bounded] {
                if (!self || self->m_workCheckingSource != source)
                    return;
                self->m_workCheckingSource.reset();
                // A page asked for since waits on its own check.
                if (!self->m_key || self->m_key->kind != Kind::svg || self->m_key->source != source)
                    return;
                if (!bounded) {
                    self->fail(kTooComplexText, kMinimumHeight);
                    return;
                }
                self->m_workCheckedSource = source;
                self->draw();
            },
            Qt::QueuedConnection);
    });
}

void DiagramPictureView::apply(const DiagramRenderResult &result)
{
    using Outcome = DiagramRenderResult::Outcome;
    switch (result.outcome) {
    case Outcome::drawn:
        if (result.height > 0)
            setHeight(std::clamp(result.height, kMinimumHeight, kMaximumHeight));
        if (!result.errorText.isEmpty())
            setErrorText(result.errorText);
        m_picture = result.image;
        update();
        emit pictureChanged();
        return;
    case Outcome::loadFailed:
        fail(kFailedLoadText, kFailedLoadHeight);
        return;
    case Outcome::tooComplex:
        fail(kTooComplexText, kMinimumHeight);
        return;
    case Outcome::rendererStopped:
        fail(kRendererStoppedText, kFailedLoadHeight);
        return;
    case Outcome::unanswered:
        m_picture = {};
        update();
        emit pictureChanged();
        return;
    }
}

void DiagramPictureView::fail(const QString &text, double height)
{
    m_picture = {};
    update();
    setErrorText(text);
    setHeight(height);
    emit pictureChanged();
}

void DiagramPictureView::setHeight(double height)
{
    if (height == m_height)
        return;
    m_height = height;
    emit reportedHeightChanged(height);
}

void DiagramPictureView::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged(text);
}

} // namespace qelt
