#pragma once

#include <QWidget>

namespace qelt {

class ThemeStore;

// A 1-px horizontal line in the hairline colour, following the theme.
class HairlineDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit HairlineDivider(const ThemeStore &theme, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
};

} // namespace qelt
