#include "views/kit/QELTMark.h"

#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace qelt::QELTMark {

namespace {

constexpr qreal kDefaultRadiusFraction = 0.22;

// Draws the logo on demand, so the window manager and the tray get crisp
// pixels at whatever size they ask for.
class LogoIconEngine final : public QIconEngine
{
public:
    explicit LogoIconEngine(std::shared_ptr<QSvgRenderer> renderer) : m_renderer(std::move(renderer)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const qreal side = std::min(rect.width(), rect.height());
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QImage image = render(*m_renderer, side, clipRadius(side, std::nullopt), ratio);
        if (image.isNull())
            return;
        const QPointF origin(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->drawImage(QRectF(origin, QSizeF(side, side)), image);
    }

    // The base class leaves the pixmap uninitialised around what it paints.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new LogoIconEngine(m_renderer); }

    // Tray and window-manager protocols send a few fixed sizes; offer them.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
            sizes.append(QSize(side, side));
        return sizes;
    }

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace

QString resourcePath()
{
    return QStringLiteral(":/qelt/brand/qelt-mark.svg");
}

QSvgRenderer &renderer()
{
    static QSvgRenderer *shared = new QSvgRenderer(resourcePath()); // lives as long as the process
    return *shared;
}

qreal clipRadius(qreal side, std::optional<qreal> cornerRadius)
{
    return std::max<qreal>(cornerRadius.value_or(side * kDefaultRadiusFraction), 0);
}

QImage render(QSvgRenderer &renderer, qreal side, qreal radius, qreal devicePixelRatio)
{
    const int pixels = qRound(side * devicePixelRatio);
    if (!(side > 0) || pixels < 1 || !renderer.isValid())
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Draw in the caller's units over exactly the image's pixels.
    image.setDevicePixelRatio(pixels / side);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, side, side);
    QSizeF artwork = renderer.viewBoxF().size();
    if (artwork.isEmpty())
        artwork = box.size();
    artwork.scale(box.size(), Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(box.center() - QPointF(artwork.width() / 2, artwork.height() / 2), artwork));
    if (radius > 0) {
        // Erasing the outside with an antialiased path gives smooth corners,
        // which a clip path on the raster engine would not.
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(box);
        outside.addRoundedRect(box, radius, radius);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(outside, Qt::black);
    }
    return image;
}

QIcon icon(const QString &svgPath)
{
    auto svg = std::make_shared<QSvgRenderer>(svgPath);
    if (!svg->isValid())
        return {};
    return QIcon(new LogoIconEngine(std::move(svg)));
}

} // namespace qelt::QELTMark
