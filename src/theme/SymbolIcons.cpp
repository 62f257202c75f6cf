#include "theme/SymbolIcons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

// The resource lives in a static library: referencing it here keeps the
// linker from dropping it. Must sit outside any namespace.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(qelt_symbols);
}

namespace qelt {

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// A disabled icon keeps its colour, faded, the way a dimmed control looks.
constexpr qreal kDisabledOpacity = 0.4;

class SymbolIconEngine final : public QIconEngine
{
public:
    SymbolIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(std::move(color)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const int side = qMin(rect.width(), rect.height());
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QPixmap pixmap = symbolPixmap(m_name, colorFor(mode), side, dpr);
        if (pixmap.isNull())
            return;
        const QRect square(0, 0, side, side);
        painter->drawPixmap(square.translated(rect.center() - square.center()), pixmap);
    }

    // Called with the size in device pixels; QIcon sets the pixmap's ratio.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return symbolPixmap(m_name, colorFor(mode), qMin(size.width(), size.height()));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("qelt-symbol"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return false; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return m_color;
        QColor faded = m_color;
        faded.setAlphaF(faded.alphaF() * kDisabledOpacity);
        return faded;
    }

    QString m_name;
    QColor m_color;
};

} // namespace

bool hasSymbol(const QString &name)
{
    static const bool initialized = (initSymbolResources(), true);
    Q_UNUSED(initialized);
    // A slash would let the name reach outside the symbols folder.
    return !name.isEmpty() && !name.contains(u'/') && QFile::exists(resourcePath(name));
}

QPixmap symbolPixmap(const QString &name, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    if (pixelSize < 1 || !hasSymbol(name))
        return {};
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QString key = QStringLiteral("qelt-symbol:%1:%2:%3:%4")
                            .arg(name)
                            .arg(quint64(color.rgba64()))
                            .arg(pixelSize)
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;

    const int side = qMax(1, qRound(pixelSize * dpr));
    pixmap = QPixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QSvgRenderer renderer(resourcePath(name));
        QSizeF fitted = renderer.viewBoxF().size();
        if (fitted.isEmpty())
            fitted = QSizeF(side, side);
        fitted.scale(side, side, Qt::KeepAspectRatio);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted));
        // Every painted pixel takes the colour, its coverage scaling the colour's alpha.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color)
{
    if (!hasSymbol(name))
        return {};
    return QIcon(new SymbolIconEngine(name, color));
}

} // namespace qelt
