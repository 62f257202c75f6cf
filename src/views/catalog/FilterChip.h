#pragma once

#include <QAbstractButton>

namespace qelt {

class ThemeStore;

// A small rounded button of the catalog sheet (a category chip, the weekly
// toggle): filled `accentStrong` with `background` text while selected, else
// `inputFill` with `text`, outlined in `hairline` only when not selected (if
// outlined at all). Caption font, semibold while selected or when asked. Tab
// reaches it (a click leaves the focus where it was) and Space presses it;
// while focused it is ringed in `accent`.
class FilterChip : public QAbstractButton
{
    Q_OBJECT

public:
    FilterChip(const ThemeStore &theme, const QString &label, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setSymbol(const QString &symbol); // drawn before the label
    void setOutlined(bool outlined);       // true unless set
    void setAlwaysSemibold(bool semibold);

    QColor fillColor() const;
    QColor labelColor() const;
    qreal outlineWidth() const;
    QFont labelFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    QString m_symbol;
    bool m_selected = false;
    bool m_outlined = true;
    bool m_alwaysSemibold = false;
};

} // namespace qelt
