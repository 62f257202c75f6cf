#pragma once

#include "theme/Spacing.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QUuid>

#include <array>
#include <optional>

namespace qelt {

class AppState;
class SessionListModel;
class ThemeStore;

// Paints one entry of the session list (title, count and cost, search
// snippet, context usage, and the delete button while hovered) and answers
// its tooltips. The view asks it only for the rows in sight; what a row
// shows comes from the model's cache, so painting scans no transcript.
class SessionRowDelegate final : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // Spacing in pixels.
    static constexpr int kListSide = spacing::kRow;    // list padding, left and right
    static constexpr int kRowGap = spacing::kNudge;    // between entries
    static constexpr int kListBottom = spacing::kScreen; // under the last entry
    static constexpr int kPaddingX = spacing::kGroup;  // inside an entry
    static constexpr int kPaddingY = spacing::kRow;
    static constexpr int kStackSpacing = spacing::kLine; // between the lines of an entry
    static constexpr int kMinimumGap = spacing::kTight; // before the delete button
    static constexpr int kTrashSide = 20;
    static constexpr int kTrashIcon = 12;
    static constexpr int kContextSpacing = spacing::kSmall;
    static constexpr int kSnippetLines = 2;
    static constexpr qreal kRadius = 8;

    SessionRowDelegate(const AppState &state, const ThemeStore &theme, QObject *parent = nullptr);

    // Where the parts of an entry lie inside its item rectangle. Empty
    // rectangles for parts the entry does not show; the delete button's is
    // set whether or not it is shown. `heightOnly` leaves out the parts a
    // layout does not need.
    struct Geometry
    {
        QRect entry;
        QRect title;
        QRect meta;
        QRect snippet;
        QRect context;
        QRect bar;
        QRect percent;
        QRect trash;
        int snippetLines = 0;
    };
    Geometry geometry(const SessionListModel &model, int row, const QRect &itemRect, bool heightOnly = false) const;
    // Height of the entry's item for a list `viewportWidth` wide.
    int itemHeight(const SessionListModel &model, int row, int viewportWidth) const;

    // The entry's fill and border under the current palette (transparent for none).
    QColor rowBackground(const SessionListModel &model, int row) const;
    QColor contentMatchHighlight(const SessionListModel &model, int row) const;
    // The tooltip at `pos` (item coordinates of the viewport); empty for none.
    QString toolTipAt(const SessionListModel &model, int row, const QRect &itemRect, const QPoint &pos) const;

    // Display state the view keeps: the entry under the pointer (it shows the
    // delete button) and the one the keyboard is on while the list has focus.
    void setHovered(const std::optional<QUuid> &id) { m_hovered = id; }
    std::optional<QUuid> hovered() const { return m_hovered; }
    void setKeyboardRow(const std::optional<QUuid> &id) { m_keyboard = id; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    // The entry's rounded fill, border and focus ring (each transparent for
    // none), drawn once per size and colours and then copied: a rounded
    // path drawn straight onto the list is blended span by span through
    // the GUI thread pool, which costs a small row more than it saves.
    void paintEntryShape(QPainter &painter, const QRect &entry, const QColor &fill, const QColor &border,
                         const QColor &ring) const;
    int textWidth(int itemWidth, bool withTrash) const;
    int snippetLines(const QString &snippet, int width) const;
    // The sum of the snippet's characters' advances, when all of them are
    // Latin letters, digits or punctuation; none otherwise.
    std::optional<qreal> latinAdvance(const QString &snippet) const;
    void paintSnippet(QPainter &painter, const QString &snippet, const QRect &rect, int lines) const;

    const AppState &m_state;
    const ThemeStore &m_theme;
    QFontMetrics m_titleMetrics;
    QFontMetrics m_captionMetrics;
    QFontMetrics m_snippetMetrics;
    QFontMetrics m_percentMetrics;
    QFontMetricsF m_snippetMetricsF;
    mutable std::array<qreal, 0x250> m_snippetAdvances; // by character, -1 until asked
    std::optional<QUuid> m_hovered;
    std::optional<QUuid> m_keyboard;
    struct ShapeKey
    {
        QSize size;
        qreal ratio;
        QRgb fill;
        QRgb border;
        QRgb ring;
        bool operator==(const ShapeKey &) const = default;
        friend size_t qHash(const ShapeKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.size.width(), key.size.height(), key.ratio, key.fill, key.border, key.ring);
        }
    };
    mutable QHash<ShapeKey, QImage> m_shapes;
};

} // namespace qelt
