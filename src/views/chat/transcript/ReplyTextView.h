#pragma once

#include <QHash>
#include <QTextBrowser>

namespace qelt {

// A read-only text document shown whole, as tall as it wraps at the width it
// is given: it never scrolls (the transcript does), draws no frame and no
// background, and answers the height for a width from the document itself.
class ReplyTextView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ReplyTextView(QWidget *parent = nullptr);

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

private:
    void matchViewportWidth();

    mutable QHash<int, int> m_heights;
    mutable bool m_widthCheckPosted = false;
    mutable int m_lastHeight = -1;
};

} // namespace qelt
