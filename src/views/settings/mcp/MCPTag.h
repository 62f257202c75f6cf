#pragma once

#include "views/kit/ThemedWidget.h"

#include <optional>

namespace qelt {

// A short caption word: a server's badge ("Soon", "Managed", "Preset") or
// its status pill ("OK", "Failed", …), with an optional rounded fill and
// outline. Read by screen readers as its text.
class MCPTag final : public ThemedWidget
{
    Q_OBJECT

public:
    struct Look
    {
        ThemeColor text;
        std::optional<ThemeColor> fill;
        std::optional<ThemeColor> outline;
        bool padded = true; // 6 px across, 2 px down
        bool semibold = false;
    };

    explicit MCPTag(const ThemeStore &theme, QWidget *parent = nullptr);

    void setTag(const QString &text, const Look &look);
    QString text() const { return m_text; }
    // Under the current palette.
    QColor textColor() const;
    QColor fillColor() const;   // transparent when none
    QColor outlineColor() const; // transparent when none

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Look m_look{ThemeColor(&ThemePalette::text), std::nullopt, std::nullopt, true, false};
};

} // namespace qelt
