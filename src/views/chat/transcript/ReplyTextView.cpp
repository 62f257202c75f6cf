#include "views/chat/transcript/ReplyTextView.h"

#include "theme/ThemeApplier.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace qelt {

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

void ReplyTextView::forgetHeights()
{
    m_heights.clear();
    m_lastHeight = -1;
    updateGeometry();
}

int ReplyTextView::heightForWidth(int width) const
{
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
    if (doc->textWidth() != wanted) {
        doc->setTextWidth(wanted);
        if (isVisible() && !m_widthCheckPosted) {
            m_widthCheckPosted = true;
            QMetaObject::invokeMethod(const_cast<ReplyTextView *>(this), &ReplyTextView::matchViewportWidth,
                                      Qt::QueuedConnection);
        }
    }
    const int height = int(std::ceil(doc->size().height())) + margins.top() + margins.bottom();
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
    if (isVisible() && drawn > 0 && document()->textWidth() != drawn)
        document()->setTextWidth(drawn);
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
    // edit would lay it out once more for a width it takes as new.
    if (event->oldSize().width() != event->size().width() && document()->textWidth() == viewport()->width()) {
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
    }
    QTextBrowser::changeEvent(event);
}

} // namespace qelt
