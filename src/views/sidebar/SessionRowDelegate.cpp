#include "views/sidebar/SessionRowDelegate.h"

#include "models/appstate/AppState.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/kit/ThemeColor.h"
#include "views/kit/ToolTipText.h"
#include "views/sidebar/ContextUsageBar.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SidebarFonts.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace qelt {

namespace {

const SessionListModel *listModel(const QModelIndex &index)
{
    return qobject_cast<const SessionListModel *>(index.model());
}

QColor resolved(const ThemeColor &color, const ThemeStore &theme)
{
    return color.resolve(theme.palette());
}

} // namespace

SessionRowDelegate::SessionRowDelegate(const AppState &state, const ThemeStore &theme, QObject *parent)
    : QAbstractItemDelegate(parent), m_state(state), m_theme(theme), m_titleMetrics(SidebarFonts::title()),
      m_captionMetrics(SidebarFonts::caption()), m_snippetMetrics(SidebarFonts::snippet()),
      m_percentMetrics(SidebarFonts::percent()), m_snippetMetricsF(SidebarFonts::snippet())
{
    m_snippetAdvances.fill(-1);
}

int SessionRowDelegate::textWidth(int itemWidth, bool withTrash) const
{
    return std::max(0, itemWidth - 2 * kListSide - 2 * kPaddingX - kMinimumGap - (withTrash ? kTrashSide : 0));
}

std::optional<qreal> SessionRowDelegate::latinAdvance(const QString &snippet) const
{
    qreal sum = 0;
    for (const QChar c : snippet) {
        const char16_t unit = c.unicode();
        if (unit == u'\u2026') { // the snippet's own ellipsis
            sum += m_snippetMetricsF.horizontalAdvance(c);
            continue;
        }
        // Controls, the soft hyphen and everything past Latin Extended-B
        // (combining marks, other scripts) may shape to another width.
        if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || unit == 0xad || unit >= m_snippetAdvances.size())
            return std::nullopt;
        qreal &advance = m_snippetAdvances[unit];
        if (advance < 0)
            advance = m_snippetMetricsF.horizontalAdvance(c);
        sum += advance;
    }
    return sum;
}

int SessionRowDelegate::snippetLines(const QString &snippet, int width) const
{
    // The snippet has no line breaks: it fits on one line or wraps onto two.
    // Shaping every listed snippet is most of a search's layout, so one far
    // wider or narrower than the line is told by its characters' advances
    // (kerning moves Latin text by a few percent); one near it is measured.
    if (const auto estimate = latinAdvance(snippet)) {
        if (*estimate > width * 1.3)
            return kSnippetLines;
        if (*estimate < width * 0.7)
            return 1;
    }
    return m_snippetMetrics.horizontalAdvance(snippet) <= width ? 1 : kSnippetLines;
}

SessionRowDelegate::Geometry SessionRowDelegate::geometry(const SessionListModel &model, int row,
                                                          const QRect &itemRect, bool heightOnly) const
{
    const ChatSession &session = model.session(row);
    const int width = textWidth(itemRect.width(), m_hovered == session.id);
    // The snippet always leaves the delete button its place, so hovering
    // never rewraps it or changes the entry's height.
    const int snippetWidth = textWidth(itemRect.width(), true);
    Geometry g;
    const int left = itemRect.left() + kListSide + kPaddingX;
    int y = itemRect.top() + kPaddingY;
    g.title = QRect(left, y, width, m_titleMetrics.height());
    y = g.title.bottom() + 1 + kStackSpacing;
    g.meta = QRect(left, y, width, m_captionMetrics.height());
    y = g.meta.bottom() + 1;
    if (!model.query().isEmpty()) {
        if (const auto &snippet = model.snippet(row)) {
            g.snippetLines = snippetLines(*snippet, snippetWidth);
            g.snippet =
                QRect(left, y + kStackSpacing, snippetWidth, g.snippetLines * m_snippetMetrics.lineSpacing());
            y = g.snippet.bottom() + 1;
        }
    }
    if (!session.messages.isEmpty()) {
        g.context = QRect(left, y + kStackSpacing, width, m_percentMetrics.height());
        y = g.context.bottom() + 1;
    }
    g.entry = QRect(itemRect.left() + kListSide, itemRect.top(), itemRect.width() - 2 * kListSide,
                    y + kPaddingY - itemRect.top());
    if (heightOnly)
        return g;
    if (!g.context.isEmpty()) {
        const ContextUsage usage{model.contextTotal(row), ChatSession::maxContextChars};
        const int percentWidth = m_percentMetrics.horizontalAdvance(usage.percentText());
        g.percent = QRect(g.context.right() + 1 - percentWidth, g.context.top(), percentWidth, g.context.height());
        const int barWidth = std::max(0, g.context.width() - percentWidth - kContextSpacing);
        g.bar = QRect(left, g.context.center().y() - 1, barWidth, int(ContextUsageBar::kHeight));
    }
    g.trash = QRect(g.entry.right() + 1 - kPaddingX - kTrashSide, g.entry.center().y() + 1 - kTrashSide / 2,
                    kTrashSide, kTrashSide);
    return g;
}

int SessionRowDelegate::itemHeight(const SessionListModel &model, int row, int viewportWidth) const
{
    const int entry = geometry(model, row, QRect(0, 0, viewportWidth, 0), true).entry.height();
    const bool last = row == model.rowCount() - 1;
    return entry + kRowGap + (last ? kListBottom : 0);
}

QColor SessionRowDelegate::rowBackground(const SessionListModel &model, int row) const
{
    if (m_state.selectedSessionID() == model.session(row).id)
        return resolved(ThemeColor(&ThemePalette::accent, 0.18), m_theme);
    if (!model.query().isEmpty()) // a listed row matched the search
        return resolved(ThemeColor(&ThemePalette::preferredHighlight, 0.1), m_theme);
    return Qt::transparent;
}

QColor SessionRowDelegate::contentMatchHighlight(const SessionListModel &model, int row) const
{
    if (model.query().isEmpty() || m_state.selectedSessionID() == model.session(row).id)
        return Qt::transparent;
    if (!model.titleHit(row) && model.messageHit(row))
        return resolved(ThemeColor(&ThemePalette::preferredHighlight, 0.55), m_theme);
    return Qt::transparent;
}

QString SessionRowDelegate::toolTipAt(const SessionListModel &model, int row, const QRect &itemRect,
                                      const QPoint &pos) const
{
    const Geometry g = geometry(model, row, itemRect);
    // A title cut to fit reads whole over it.
    const QString &title = model.session(row).title;
    if (g.title.contains(pos) && m_titleMetrics.horizontalAdvance(title) > g.title.width())
        return title;
    if (g.snippetLines > 0 && g.snippet.contains(pos))
        return *model.snippet(row);
    if (!g.context.isEmpty() && g.context.contains(pos))
        return ContextUsage{model.contextTotal(row), ChatSession::maxContextChars}.toolTip();
    if (m_hovered == model.session(row).id && g.trash.contains(pos))
        return QStringLiteral("Delete session");
    return {};
}

void SessionRowDelegate::paintSnippet(QPainter &painter, const QString &snippet, const QRect &rect, int lines) const
{
    QTextLayout layout(snippet, SidebarFonts::snippet());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype lastStart = 0;
    int made = 0;
    for (; made < lines; ++made) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, made * m_snippetMetrics.lineSpacing()));
        lastStart = line.textStart();
    }
    const bool more = made == lines && layout.createLine().isValid();
    layout.endLayout();

    if (!more) {
        layout.draw(&painter, rect.topLeft());
        return;
    }
    // What does not fit ends the last line with an ellipsis.
    for (int i = 0; i < made - 1; ++i)
        layout.lineAt(i).draw(&painter, rect.topLeft());
    const QString rest = m_snippetMetrics.elidedText(snippet.mid(lastStart), Qt::ElideRight, rect.width());
    painter.setFont(SidebarFonts::snippet());
    painter.drawText(QRect(rect.left(), rect.top() + (made - 1) * m_snippetMetrics.lineSpacing(), rect.width(),
                           m_snippetMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, rest);
}

void SessionRowDelegate::paintEntryShape(QPainter &painter, const QRect &entry, const QColor &fill,
                                         const QColor &border, const QColor &ring) const
{
    if (fill.alpha() == 0 && border.alpha() == 0 && ring.alpha() == 0)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage &shape = m_shapes[ShapeKey{entry.size(), ratio, fill.rgba(), border.rgba(), ring.rgba()}];
    if (shape.isNull()) {
        shape = QImage((QSizeF(entry.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(ratio);
        shape.fill(Qt::transparent);
        QPainter draw(&shape);
        draw.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(QPointF(0, 0), QSizeF(entry.size()));
        if (fill.alpha() > 0) {
            draw.setPen(Qt::NoPen);
            draw.setBrush(fill);
            draw.drawRoundedRect(whole, kRadius, kRadius);
        }
        draw.setBrush(Qt::NoBrush);
        const QRectF inside = whole.adjusted(0.5, 0.5, -0.5, -0.5); // a 1 px line inside the edge
        for (const QColor &line : {border, ring}) {
            if (line.alpha() == 0)
                continue;
            draw.setPen(QPen(line, 1));
            draw.drawRoundedRect(inside, kRadius - 0.5, kRadius - 0.5);
        }
    }
    painter.drawImage(entry.topLeft(), shape);
    // A handful of sizes and looks are in use at a time.
    if (m_shapes.size() > 32)
        m_shapes.clear();
}

void SessionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SessionListModel *model = listModel(index);
    if (!model)
        return;
    const int row = index.row();
    const ChatSession &session = model->session(row);
    const ThemePalette &palette = m_theme.palette();
    const Geometry g = geometry(*model, row, option.rect);

    painter->save();
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const bool ring = m_keyboard == session.id && view && view->hasFocus();
    paintEntryShape(*painter, g.entry, rowBackground(*model, row), contentMatchHighlight(*model, row),
                    ring ? ThemeColor(&ThemePalette::accent, 0.8).resolve(palette) : QColor(Qt::transparent));

    painter->setFont(SidebarFonts::title());
    painter->setPen(palette.text);
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      m_titleMetrics.elidedText(session.title, Qt::ElideRight, g.title.width(), Qt::TextSingleLine));

    const QString count = SessionListModel::countText(session);
    painter->setFont(SidebarFonts::caption());
    painter->setPen(ThemeColor(&ThemePalette::textMuted, 0.8).resolve(palette));
    painter->drawText(g.meta, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
    QRect cost = g.meta;
    cost.setLeft(g.meta.left() + m_captionMetrics.horizontalAdvance(count));
    painter->setFont(SidebarFonts::costDigits());
    painter->setPen(palette.danger);
    painter->drawText(cost, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      SessionListModel::costText(session));

    if (g.snippetLines > 0) {
        painter->setPen(palette.preferredHighlight);
        paintSnippet(*painter, *model->snippet(row), g.snippet, g.snippetLines);
    }

    if (!g.context.isEmpty()) {
        const ContextUsage usage{model->contextTotal(row), ChatSession::maxContextChars};
        const QColor color = usage.color().resolve(palette);
        ContextUsageBar::paint(*painter, g.bar, usage.fraction(), color,
                               ThemeColor(&ThemePalette::textMuted, 0.18).resolve(palette));
        painter->setFont(SidebarFonts::percent());
        painter->setPen(color);
        painter->drawText(g.percent, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, usage.percentText());
    }

    if (m_hovered == session.id) {
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QPixmap icon = symbolPixmap(QStringLiteral("trash"), palette.danger, kTrashIcon, ratio);
        const QPoint corner = g.trash.center() - QPoint(kTrashIcon / 2, kTrashIcon / 2) + QPoint(1, 1);
        painter->drawPixmap(QRect(corner, QSize(kTrashIcon, kTrashIcon)), icon);
    }
    painter->restore();
}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SessionListModel *model = listModel(index);
    if (!model)
        return {};
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    return QSize(width, itemHeight(*model, index.row(), width));
}

bool SessionRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    const SessionListModel *model = listModel(index);
    if (!model || !event || !view || event->type() != QEvent::ToolTip)
        return QAbstractItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTipAt(*model, index.row(), option.rect, event->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), plainTextToolTip(text), view->viewport(), option.rect);
    return true;
}

} // namespace qelt
