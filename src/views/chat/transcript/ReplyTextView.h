#pragma once

#include <QHash>
#include <QTextBrowser>

class QTimer;

namespace qelt {

// A read-only text document shown whole, as tall as it wraps at the width it
// is given: it never scrolls (the transcript does), draws no frame and no
// background, and answers the height for a width from the document itself.
//
// Paced, it lays the text out as a text browser does: what is drawn first,
// the rest a few milliseconds at a time between events, answering a height
// reckoned from what is laid out until it all is. The text is in the
// document whole from the start, for selection, copy and screen readers.
class ReplyTextView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ReplyTextView(QWidget *parent = nullptr);

    void setPacedLayout(bool paced);
    bool isPacedLayout() const { return m_paced; }
    // Whether the whole text is laid out at the width last asked for.
    bool isLaidOut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    // The text changed: heights known for earlier text no longer hold.
    void forgetHeights();
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void matchViewportWidth();
    void textChanged(int from);
    void layOutSlice();
    int pacedHeight() const;

    mutable QHash<int, int> m_heights;
    mutable bool m_widthCheckPosted = false;
    mutable int m_lastHeight = -1;
    bool m_paced = false;
    // Paced: the text up to here is laid out at the current width.
    mutable int m_laidTo = 0;
    QTimer *m_slices = nullptr;
};

} // namespace qelt
