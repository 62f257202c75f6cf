#include "views/chat/transcript/ReplyTextView.h"

#include "theme/ThemeApplier.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

#include <array>
#include <cmath>

namespace qelt {

namespace {

// Work between two events while the text is laid out a slice at a time.
constexpr qint64 kSliceNs = 6'000'000;

} // namespace

ReplyTextView::ReplyTextView(QWidget *parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFont(QELTTheme::bodyFont());
    document()->setDocumentMargin(0);
    document()->setDefaultFont(QELTTheme::bodyFont());
    document()->setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ReplyTextView::setPacedLayout(bool paced)
{
    if (paced == m_paced)
        return;
    m_paced = paced;
    if (!paced)
        return;
    if (!m_slices) {
        m_slices = new QTimer(this);
        m_slices->setSingleShot(true);
        m_slices->setInterval(0);
        connect(m_slices, &QTimer::timeout, this, &ReplyTextView::layOutSlice);
        // The document's own layout would go on in ever larger steps, the
        // last ones long stalls: the slices here take its place.
        document()->documentLayout()->installEventFilter(this);
        connect(document(), &QTextDocument::contentsChange, this,
                [this](int from, int, int) { textChanged(from); });
    }
    restartSlices();
}

bool ReplyTextView::pacing() const
{
    return m_paced && document()->characterCount() > kPaceAbove;
}

void ReplyTextView::setLayoutHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (held) {
        // No layout at all meanwhile: each addition would lay out all before it.
        layoutStartsAgain();
        document()->setPageSize(QSizeF(0, 0));
        return;
    }
    m_blockMeasures.clear();
    m_estimateWidth = -1;
    restartSlices();
    update();
}

bool ReplyTextView::isLaidOut() const
{
    if (m_held)
        return false;
    if (!pacing())
        return true;
    return document()->textWidth() > 0 && m_laidTo >= document()->characterCount();
}

void ReplyTextView::restartSlices()
{
    m_laidTo = 0;
    m_laidBottom = 0;
    if (pacing())
        m_slices->start();
    forgetHeights();
}

void ReplyTextView::textChanged(int from)
{
    if (!m_paced)
        return;
    m_estimateWidth = -1;
    m_blockMeasures.clear();
    if (m_held)
        return;
    if (from < m_laidTo) {
        m_laidTo = std::min(m_laidTo, from);
        m_laidBottom = 0;
        if (m_laidTo > 0)
            m_laidBottom = document()->documentLayout()->blockBoundingRect(document()->findBlock(m_laidTo - 1)).bottom();
    }
    if (pacing())
        m_slices->start();
}

void ReplyTextView::layOutSlice()
{
    QTextDocument *doc = document();
    if (m_held || !pacing() || doc->textWidth() <= 0 || isLaidOut())
        return;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    QElapsedTimer clock;
    clock.start();
    const qreal top = m_laidBottom;
    QTextBlock block = doc->findBlock(m_laidTo);
    while (block.isValid() && clock.nsecsElapsed() < kSliceNs) {
        m_laidBottom = layout->blockBoundingRect(block).bottom();
        m_laidTo = block.position() + block.length();
        block = block.next();
    }
    if (block.isValid()) {
        m_slices->start();
    } else {
        m_laidTo = doc->characterCount();
        // Now as tall as it is: the estimate stood until here, so the
        // layouts above take one change, not one a slice.
        forgetHeights();
    }
    if (isVisible())
        viewport()->update(QRectF(0, top, viewport()->width(), m_laidBottom - top).toAlignedRect());
}

int ReplyTextView::estimatedHeight(qreal width) const
{
    if (width == m_estimateWidth)
        return m_estimate;
    QTextDocument *doc = document();
    if (m_blockMeasures.empty()) {
        // Each block as many lines as its characters' advances fill the
        // width, plus its margins: close enough to place the text before it
        // is laid out.
        const QFontMetricsF metrics(doc->defaultFont());
        std::array<float, 128> ascii{};
        for (size_t c = 32; c < ascii.size(); ++c)
            ascii[c] = float(metrics.horizontalAdvance(QChar(char16_t(c))));
        const auto other = float(metrics.averageCharWidth());
        const auto lineSpacing = float(metrics.lineSpacing());
        m_blockMeasures.reserve(size_t(doc->blockCount()));
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const QTextBlockFormat format = block.blockFormat();
            BlockMeasure measure;
            for (const QChar c : block.text())
                measure.advance += c.unicode() < ascii.size() ? ascii[c.unicode()] : other;
            measure.margins = float(format.topMargin() + format.bottomMargin());
            measure.lineHeight = format.lineHeightType() == QTextBlockFormat::FixedHeight ? float(format.lineHeight())
                                                                                            : lineSpacing;
            m_blockMeasures.push_back(measure);
        }
    }
    const qreal usable = std::max<qreal>(1, width);
    qreal height = 2 * doc->documentMargin();
    for (const BlockMeasure &block : m_blockMeasures)
        height += block.margins + std::max<qreal>(1, std::ceil(block.advance / usable)) * block.lineHeight;
    m_estimateWidth = width;
    m_estimate = int(std::ceil(height));
    return m_estimate;
}

int ReplyTextView::pacedHeight() const
{
    QTextDocument *doc = document();
    if (m_laidTo >= doc->characterCount())
        return int(std::ceil(doc->size().height()));
    return estimatedHeight(doc->textWidth());
}

bool ReplyTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Timer && pacing() && watched == document()->documentLayout() && !isLaidOut())
        return true;
    return QTextBrowser::eventFilter(watched, event);
}

QRegion ReplyTextView::drawable(const QRegion &region) const
{
    // What is not laid out yet is not drawn: drawing it would lay out all
    // the text above it at once.
    if (m_held)
        return {};
    if (!isLaidOut())
        return region & QRect(0, 0, viewport()->width(), int(std::floor(m_laidBottom)));
    return region;
}

void ReplyTextView::paintEvent(QPaintEvent *event)
{
    const QRegion laid = drawable(event->region());
    if (laid.isEmpty())
        return;
    aboutToDraw(laid.boundingRect());
    if (laid == event->region()) {
        QTextBrowser::paintEvent(event);
        return;
    }
    QPaintEvent clipped(laid);
    QTextBrowser::paintEvent(&clipped);
}

void ReplyTextView::forgetHeights()
{
    m_heights.clear();
    m_lastHeight = -1;
    updateGeometry();
}

int ReplyTextView::heightForWidth(int width) const
{
    if (m_held)
        return m_lastHeight >= 0 ? m_lastHeight : fontMetrics().lineSpacing();
    const auto known = m_heights.constFind(width);
    if (known != m_heights.constEnd())
        return *known;
    // Setting a document's width lays it out again even when unchanged. The
    // view keeps the width asked for, nearly always the one it is about to
    // get, so a new width lays the text out once; when the width it is then
    // drawn at differs, the text is laid out at that one before it shows.
    const QMargins margins = contentsMargins();
    QTextDocument *doc = document();
    const qreal wanted = std::max(1, width - margins.left() - margins.right());
    if (pacing() && isVisible() && doc->textWidth() > 0 && doc->textWidth() != wanted) {
        // Paced text on screen is laid out only at the width it is drawn
        // at (see resizeEvent): layouts asking at other widths get what it
        // would be as the text wraps, not a layout each.
        const int height = int(std::ceil(pacedHeight() * doc->textWidth() / wanted)) + margins.top() + margins.bottom();
        if (m_heights.size() > 16)
            m_heights.clear();
        m_heights.insert(width, height);
        return height;
    }
    if (doc->textWidth() != wanted) {
        const_cast<ReplyTextView *>(this)->layoutStartsAgain();
        doc->setTextWidth(wanted);
        if (m_paced) {
            m_laidTo = 0;
            m_laidBottom = 0;
            if (pacing())
                m_slices->start();
        }
        if (isVisible() && !m_widthCheckPosted) {
            m_widthCheckPosted = true;
            QMetaObject::invokeMethod(const_cast<ReplyTextView *>(this), &ReplyTextView::matchViewportWidth,
                                      Qt::QueuedConnection);
        }
    }
    const int laidOut = pacing() ? pacedHeight() : int(std::ceil(doc->size().height()));
    const int height = laidOut + margins.top() + margins.bottom();
    if (m_heights.size() > 16)
        m_heights.clear();
    m_heights.insert(width, height);
    m_lastHeight = height;
    return height;
}

void ReplyTextView::matchViewportWidth()
{
    m_widthCheckPosted = false;
    const int drawn = viewport()->width();
    if (!m_held && isVisible() && drawn > 0 && document()->textWidth() != drawn) {
        layoutStartsAgain();
        document()->setTextWidth(drawn);
        // Laid out again at the width drawn; the heights given stand (they
        // are asked at the other width) until it all is.
        if (pacing()) {
            m_laidTo = 0;
            m_laidBottom = 0;
            m_slices->start();
        }
    }
}

QSize ReplyTextView::sizeHint() const
{
    // Asked on every layout pass, often before the view has its width: the
    // last height reckoned, or a line a block, rather than a layout at a
    // width it never gets.
    const int width = std::max(this->width(), 200);
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return {width, *known};
    if (m_lastHeight >= 0)
        return {width, m_lastHeight};
    return {width, fontMetrics().lineSpacing() * std::max(1, document()->blockCount())};
}

QSize ReplyTextView::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

void ReplyTextView::resizeEvent(QResizeEvent *event)
{
    // Already laid out at this width when its height was asked: the text
    // edit would lay it out once more for a width it takes as new. Paced,
    // the new width is set here: the text edit would lay out all it thinks
    // in sight, which for a view as tall as its text is all of it.
    const bool newWidth = event->oldSize().width() != event->size().width();
    if (m_held) {
        QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QTextBrowser::resizeEvent(&sameWidth);
        return;
    }
    if (newWidth && pacing() && document()->textWidth() != viewport()->width()) {
        layoutStartsAgain();
        document()->setTextWidth(viewport()->width());
        restartSlices();
    }
    if (newWidth && document()->textWidth() == viewport()->width()) {
        QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QTextBrowser::resizeEvent(&sameWidth);
    } else {
        QTextBrowser::resizeEvent(event);
    }
    // The document is as tall as the text wraps at this width; nothing scrolls.
    verticalScrollBar()->setValue(0);
}

void ReplyTextView::wheelEvent(QWheelEvent *event)
{
    // The transcript scrolls, not the text.
    event->ignore();
}

void ReplyTextView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_heights.clear();
        m_lastHeight = -1;
        m_blockMeasures.clear();
        m_estimateWidth = -1;
    }
    QTextBrowser::changeEvent(event);
}

} // namespace qelt
