#pragma once

#include "views/kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace qelt {

class ThemeStore;

// A rounded box around one text view: an optional fill, an optional
// outline, padding on every side, and a height between two bounds (it asks
// for the larger).
class RoundedTextFrame final : public QWidget
{
    Q_OBJECT

public:
    struct Look
    {
        std::optional<ThemeColor> fill;
        std::optional<ThemeColor> outline;
        int padding = 0;
        int minimumHeight = 0;
        int maximumHeight = 0;
    };

    RoundedTextFrame(const ThemeStore &theme, QWidget *content, const Look &look, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    Look m_look;
};

} // namespace qelt
