#pragma once

#include "theme/Spacing.h"

#include <QWidget>

class QLabel;

namespace qelt {

class ThemeStore;

// One section of a grouped form: a plain title over a rounded inset card
// whose rows are parted by hairlines. Hidden rows take no space and get no
// line. Rows keep their own vertical padding; the card gives the sides.
class FormSection : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kInset = spacing::kCard;

    FormSection(const ThemeStore &theme, const QString &title, QWidget *parent = nullptr);

    QString title() const;

    // Appends `row` (the section takes it) and returns it.
    QWidget *addRow(QWidget *row);
    // A row with `label` on the leading side and `field` on the trailing
    // side; returns the row, whose accessible name is the label.
    QWidget *addRow(const QString &label, QWidget *field);
    // `row` at `index` among the rows; a row already in the section moves.
    void insertRow(int index, QWidget *row);
    int rowCount() const;
    int indexOf(QWidget *row) const;

private:
    class Card;
    QLabel *m_title;
    Card *m_card;
};

} // namespace qelt
