#pragma once

#include "views/kit/FormSection.h"

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace qelt {

namespace keyedlist {

// The index of the row holding the keyboard focus of the rows' window, or -1.
int focusedRow(const QList<QWidget *> &rows);
// Gives the focus to `row`, or to the first control in it that Tab reaches.
void focusRow(QWidget *row);
// Tab goes from `after` (when set) through the rows' controls in list order.
void chainTabOrder(QWidget *after, const QList<QWidget *> &rows);

} // namespace keyedlist

// Rows of a list kept by key: sync() makes a row for a new key, fills the
// rows of keys that stay (the same widgets, so what they hold of their own
// stays), places them in the keys' order and retires the rest (hidden, then
// deleted once control returns to the event loop, so a row may sync the list
// from its own signal). A focused row that stays keeps the focus; when it
// goes, the row that takes its place gets it.
template<typename Key, typename Row>
class KeyedWidgetList
{
public:
    // What a key met again in one list gets.
    enum class Repeats {
        ownRow,    // a row of its own each time
        firstOnly, // nothing: the key shows once, at its first place
    };
    // Puts the rows, in order, where they stand.
    using Place = std::function<void(const QList<Row *> &rows)>;

    explicit KeyedWidgetList(Place place, Repeats repeats = Repeats::ownRow)
        : m_place(std::move(place)), m_repeats(repeats)
    {
    }
    KeyedWidgetList(const KeyedWidgetList &) = delete;
    KeyedWidgetList &operator=(const KeyedWidgetList &) = delete;

    // Rows of `section` from its row `first` on.
    static Place inSection(FormSection &section, int first)
    {
        return [&section, first](const QList<Row *> &rows) {
            for (int i = 0; i < rows.size(); ++i)
                section.insertRow(first + i, rows[i]);
        };
    }

    // Items of `layout` from `first` on.
    static Place inLayout(QBoxLayout &layout, int first = 0, int stretch = 0)
    {
        return [&layout, first, stretch](const QList<Row *> &rows) {
            for (Row *row : rows)
                layout.removeWidget(row);
            for (int i = 0; i < rows.size(); ++i)
                layout.insertWidget(first + i, rows[i], stretch);
        };
    }

    // Tab reaches the rows right after `anchor` (rows made later would
    // otherwise come last in their window).
    void setTabAfter(QWidget *anchor) { m_tabAfter = anchor; }

    // make(index) returns a new row for keys[index]; fill(row, index) shows
    // its values in the row, new ones included. A fill that returns false
    // cannot show them in that row: a new row takes its place. Returns
    // whether rows came, went or moved.
    template<typename Make, typename Fill>
    bool sync(const QList<Key> &keys, Make &&make, Fill &&fill)
    {
        const QList<QWidget *> before(m_order.cbegin(), m_order.cend());
        const int focused = keyedlist::focusedRow(before);

        QHash<Slot, Row *> kept;
        QList<Row *> order;
        order.reserve(keys.size());
        QList<Row *> retired;
        QHash<Key, int> seen;
        bool made = false;
        for (int i = 0; i < keys.size(); ++i) {
            const int repeat = seen[keys[i]]++;
            if (repeat > 0 && m_repeats == Repeats::firstOnly)
                continue;
            const Slot slot{keys[i], repeat};
            Row *row = m_rows.take(slot);
            if (row && !fillKept(fill, row, i)) {
                retired.append(row);
                row = nullptr;
            }
            if (!row) {
                row = make(i);
                made = true;
                fill(row, i);
            }
            kept.insert(slot, row);
            order.append(row);
        }
        retired.append(m_rows.values());
        m_rows = std::move(kept);

        const bool moved = order != m_order;
        m_order = std::move(order);
        if (moved)
            m_place(m_order);
        const QList<QWidget *> after(m_order.cbegin(), m_order.cend());
        if (made || moved)
            keyedlist::chainTabOrder(m_tabAfter, after);
        // Before the focused row hides, so the focus goes to its place and
        // not down the window's chain.
        if (focused >= 0 && !after.isEmpty() && !after.contains(before[focused]))
            keyedlist::focusRow(after[qMin(focused, int(after.size()) - 1)]);
        for (Row *row : std::as_const(retired)) {
            row->hide();
            row->deleteLater();
        }
        return made || moved || !retired.isEmpty();
    }

    // sync() for a list of items, each keyed by keyOf(item) (a function or a
    // member pointer); make and fill take the item's index as above.
    template<typename Items, typename KeyOf, typename Make, typename Fill>
        requires std::invocable<KeyOf &, const typename Items::value_type &>
    bool sync(const Items &items, KeyOf &&keyOf, Make &&make, Fill &&fill)
    {
        QList<Key> keys;
        keys.reserve(items.size());
        for (const auto &item : items)
            keys.append(std::invoke(keyOf, item));
        return sync(keys, std::forward<Make>(make), std::forward<Fill>(fill));
    }

    // The row of the first `key` in the list, or null.
    Row *row(const Key &key) const { return m_rows.value(Slot{key, 0}); }
    // The rows in list order.
    const QList<Row *> &rows() const { return m_order; }

private:
    using Slot = std::pair<Key, int>; // the key, and which time it came

    template<typename Fill>
    static bool fillKept(Fill &fill, Row *row, int index)
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Fill &, Row *, int>, bool>)
            return fill(row, index);
        else {
            fill(row, index);
            return true;
        }
    }

    Place m_place;
    Repeats m_repeats;
    QPointer<QWidget> m_tabAfter;
    QHash<Slot, Row *> m_rows;
    QList<Row *> m_order;
};

} // namespace qelt
