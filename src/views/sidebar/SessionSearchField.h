#pragma once

#include "theme/Spacing.h"

#include <QWidget>

class QLineEdit;

namespace qelt {

class ThemeStore;

// The sidebar's search text: a plain line edit on a rounded input fill. No
// clear button; Return does nothing.
class SessionSearchField final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPadding = spacing::kRow;
    static constexpr qreal kRadius = 8;

    explicit SessionSearchField(const ThemeStore &theme, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }

signals:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyPalette();

    const ThemeStore &m_theme;
    QLineEdit *m_edit;
};

} // namespace qelt
