#pragma once

#include "views/kit/FormSection.h"
#include "views/kit/ThemeColor.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QFont;

namespace qelt {

class ElidedLabel;
class ThemeStore;

// Small pieces the learning-store screen's sections share.
namespace learningparts {

// The caption font at semibold weight.
QFont captionSemibold();

// A wrapping description in the caption font, dimmed.
ElidedLabel *description(const ThemeStore &theme, const QString &text, QWidget *parent = nullptr);
// A dimmed line in the body font ("No eval runs yet.").
ElidedLabel *secondaryText(const ThemeStore &theme, const QString &text, QWidget *parent = nullptr);
ElidedLabel *label(const ThemeStore &theme, const QFont &font, const ThemeColor &color, int lines = 1,
                   QWidget *parent = nullptr);

} // namespace learningparts

// Rows of a form section kept by key: a row stays while its key does, and
// the rows stand in the order of the keys from `first` on. A key seen
// twice gets a row of its own for each time.
template<typename Row>
class KeyedRows
{
public:
    // make(index) builds the row of keys[index]; fill(row, index) shows
    // the current values in it (new rows included).
    void sync(FormSection &section, int first, const QStringList &keys, const std::function<Row *(int)> &make,
              const std::function<void(Row *, int)> &fill)
    {
        QHash<QString, Row *> kept;
        QList<Row *> order;
        order.reserve(keys.size());
        QHash<QString, int> seen;
        for (int i = 0; i < keys.size(); ++i) {
            const int repeat = seen[keys[i]]++;
            const QString key = repeat == 0 ? keys[i] : keys[i] + u'\n' + QString::number(repeat);
            Row *row = m_rows.take(key);
            if (!row)
                row = make(i);
            fill(row, i);
            kept.insert(key, row);
            order.append(row);
        }
        qDeleteAll(m_rows);
        m_rows = std::move(kept);
        if (order != m_order) {
            for (int i = 0; i < order.size(); ++i)
                section.insertRow(first + i, order[i]);
            m_order = std::move(order);
        }
    }

    Row *row(const QString &key) const { return m_rows.value(key); }
    const QList<Row *> &ordered() const { return m_order; }

private:
    QHash<QString, Row *> m_rows;
    QList<Row *> m_order;
};

} // namespace qelt
