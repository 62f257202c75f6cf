#pragma once

#include <QHash>
#include <QTextBrowser>

#include <vector>

class QTimer;

namespace qelt {

// A read-only text document shown whole, as tall as it wraps at the width it
// is given: it never scrolls (the transcript does), draws no frame and no
// background, and answers the height for a width from the document itself.
//
// Paced, a long text is laid out as a text browser lays it out: a few
// milliseconds at a time between events, from the top, drawing what is laid
// out, answering a height estimated from the text's length until it all is.
// The text is in the document whole from the start, for selection, copy and
// screen readers.
class ReplyTextView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ReplyTextView(QWidget *parent = nullptr);

    // Texts up to this many characters are laid out at once even when paced.
    static constexpr int kPaceAbove = 16 * 1024;

    void setPacedLayout(bool paced);
    bool isPacedLayout() const { return m_paced; }
    // Whether the whole text is laid out at the width last asked for.
    bool isLaidOut() const;
    // Held: the text is being put in over several turns and is neither laid
    // out nor drawn until released.
    void setLayoutHeld(bool held);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    // The text changed: heights known for earlier text no longer hold.
    void forgetHeights();
    // The part of `region` (viewport coordinates) that can be drawn now.
    QRegion drawable(const QRegion &region) const;
    // About to draw `area` (viewport coordinates), all of it laid out.
    virtual void aboutToDraw(const QRect &area) { Q_UNUSED(area); }
    // The layout is about to be given up for a new one (a new width, held):
    // what depends on where the text lies must let go of it now, while that
    // is still known without laying the text out again.
    virtual void layoutStartsAgain() {}
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void matchViewportWidth();
    void textChanged(int from);
    void layOutSlice();
    // Paced and long enough to be: laid out in slices.
    bool pacing() const;
    void restartSlices();
    int pacedHeight() const;
    int estimatedHeight(qreal width) const;

    mutable QHash<int, int> m_heights;
    mutable bool m_widthCheckPosted = false;
    mutable int m_lastHeight = -1;
    bool m_paced = false;
    bool m_held = false;
    // Paced: the text up to here is laid out at the current width, down to
    // this far.
    mutable int m_laidTo = 0;
    mutable qreal m_laidBottom = 0;
    // Paced: each block's advance, its margins and line height, read once
    // per text, so a height at another width is a sum, not a walk of the
    // text; and the estimate at the width last asked for.
    struct BlockMeasure
    {
        float advance = 0;
        float margins = 0;
        float lineHeight = 0;
    };
    mutable std::vector<BlockMeasure> m_blockMeasures;
    mutable qreal m_estimateWidth = -1;
    mutable int m_estimate = 0;
    QTimer *m_slices = nullptr;
};

} // namespace qelt
