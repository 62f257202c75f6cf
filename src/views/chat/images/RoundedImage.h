#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace qelt {

// An image scaled to fit the width it is given (at most its maximum width),
// keeping its aspect ratio, centred and clipped to a rounded rectangle. A
// picture taller than kMaxHeightPerWidth times its width is drawn narrower
// (letterboxed) at that height: a thin strip would otherwise be drawn
// millions of pixels tall.
class RoundedImage final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 480;
    static constexpr qreal kRadius = 10;
    static constexpr int kMaxHeightPerWidth = 4;

    explicit RoundedImage(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Where the image is drawn inside the widget.
    QRect imageRect() const;
    // The scaled copy kept for drawing; never larger than imageRect().
    const QPixmap &drawnPixmap() const { return m_scaled; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    QPixmap m_scaled; // for the last drawn size and pixel ratio
};

} // namespace qelt
