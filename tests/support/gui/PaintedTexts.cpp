#include "support/gui/PaintedTexts.h"

#include "views/kit/ElidedLabel.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QRegularExpression>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace qelt::test {

namespace {

const QChar kEllipsis(0x2026);

// Draws nothing; notes each text item with where the painter's whole
// transform puts it.
class TextRecorder final : public QPaintEngine
{
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    // The defaults of these two call each other.
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF &at, const QTextItem &item) override
    {
        const QTransform transform = state->transform();
        const QRectF local(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        const QRectF rect = transform.mapRect(local);
        // Fallback fonts split one string into runs that follow each other
        // on one baseline.
        if (!texts.isEmpty()) {
            PaintedText &last = texts.last();
            if (qAbs(last.rect.bottom() - rect.bottom()) < 1 && qAbs(last.rect.right() - rect.left()) < 1) {
                last.text += item.text();
                last.rect = last.rect.united(rect);
                return;
            }
        }
        texts.append({item.text(), rect});
    }

    QList<PaintedText> texts;
};

class RecordingDevice final : public QPaintDevice
{
public:
    explicit RecordingDevice(const QWidget *like) : m_like(like) {}
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable TextRecorder engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_like->width();
        case PdmHeight: return m_like->height();
        case PdmWidthMM: return m_like->widthMM();
        case PdmHeightMM: return m_like->heightMM();
        case PdmNumColors: return m_like->colorCount();
        case PdmDepth: return m_like->depth();
        case PdmDpiX: return m_like->logicalDpiX();
        case PdmDpiY: return m_like->logicalDpiY();
        case PdmPhysicalDpiX: return m_like->physicalDpiX();
        case PdmPhysicalDpiY: return m_like->physicalDpiY();
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QWidget *m_like;
};

QString plain(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

QString oneSpaced(QString text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return text.replace(spaces, QStringLiteral(" ")).trimmed();
}

// `whole` holds a text that `shown` is cut from: the part before the
// ellipsis, then more, then the part after it.
bool holdsWhole(const QString &whole, const QString &shown)
{
    const QString text = oneSpaced(whole);
    const qsizetype cut = shown.indexOf(kEllipsis);
    const QString head = oneSpaced(shown.left(cut));
    const QString tail = oneSpaced(shown.mid(cut + 1));
    for (qsizetype from = text.indexOf(head); from >= 0; from = text.indexOf(head, from + 1)) {
        const qsizetype after = from + head.size();
        if (tail.isEmpty()) {
            if (after < text.size() && text.at(after) != kEllipsis)
                return true;
            continue;
        }
        // At least one character left out, and not the ellipsis itself.
        const qsizetype end = text.indexOf(tail, after + 1);
        if (end >= 0 && text.mid(after, end - after).trimmed() != QString(kEllipsis))
            return true;
    }
    return false;
}

// The tooltip a person hovering `global` over `widget` reads; a help event
// no one answers leaves the marker.
QString toolTipAt(QWidget *widget, const QPoint &global)
{
    static const QString unanswered = QStringLiteral("(no tooltip here)");
    QToolTip::showText(global, unanswered, widget);
    QHelpEvent event(QEvent::ToolTip, widget->mapFromGlobal(global), global);
    QApplication::sendEvent(widget, &event);
    const QString text = plain(QToolTip::text());
    QToolTip::hideText();
    return text == unanswered ? QString() : text;
}

// A text of our own that ends in "…", such as "Other…", shown whole by the
// widget that paints it or one around it.
bool saysWhole(const QWidget *widget, const QString &shown)
{
    for (const QWidget *around = widget; around; around = around->parentWidget()) {
        if (const auto *label = qobject_cast<const ElidedLabel *>(around)) {
            if (label->fullText() == shown)
                return true;
            continue;
        }
        if (around->accessibleName().contains(shown))
            return true;
        for (const char *property : {"text", "placeholderText", "title"}) {
            if (around->property(property).toString() == shown)
                return true;
        }
    }
    return false;
}

} // namespace

QList<PaintedText> paintedTexts(QWidget *root)
{
    RecordingDevice device(root);
    root->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.engine.texts;
}

QStringList cutTextsNotReadWhole(QWidget *root, QStringList *shownCut)
{
    QStringList faults;
    for (const PaintedText &painted : paintedTexts(root)) {
        if (!painted.text.contains(kEllipsis))
            continue;
        if (shownCut)
            shownCut->append(painted.text);
        const QPoint at = painted.rect.center().toPoint();
        QWidget *widget = root->childAt(at);
        if (!widget)
            widget = root;
        const QPoint global = root->mapToGlobal(at);
        // A list's rows are the list's children to a screen reader, not its viewport's.
        QWidget *readFrom = widget;
        if (auto *view = qobject_cast<QAbstractItemView *>(widget->parentWidget()); view && view->viewport() == widget)
            readFrom = view;
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(readFrom);
        while (reader) {
            QAccessibleInterface *inner = reader->childAt(global.x(), global.y());
            if (!inner || inner == reader)
                break;
            reader = inner;
        }
        const QString name = reader ? reader->text(QAccessible::Name) : QString();
        if (name.contains(painted.text) || saysWhole(widget, painted.text))
            continue;
        const QString description = reader ? reader->text(QAccessible::Description) : QString();
        const bool item = reader && !qobject_cast<QWidget *>(reader->object());
        const QString toolTip = toolTipAt(widget, global);
        QStringList missing;
        if (!holdsWhole(toolTip, painted.text))
            missing.append(QStringLiteral("tooltip \"%1\"").arg(toolTip));
        if (!holdsWhole(description, painted.text) && !(item && holdsWhole(name, painted.text)))
            missing.append(QStringLiteral("description \"%1\"").arg(description));
        if (!missing.isEmpty())
            faults.append(QStringLiteral("\"%1\" in %2 (%3): %4")
                              .arg(painted.text, widget->objectName(), QString::fromLatin1(widget->metaObject()->className()),
                                   missing.join(QStringLiteral(", "))));
    }
    return faults;
}

} // namespace qelt::test
