#include "views/kit/PrimaryButton.h"

#include "theme/ThemeStore.h"

#include <QAbstractButton>

namespace qelt {

namespace {

// What a button was made with, kept on it so the theme's next palette and a
// second call restyle the same way.
class PrimaryLook final : public QObject
{
public:
    PrimaryLook(const ThemeStore &theme, QAbstractButton *button) : QObject(button), m_theme(theme), m_button(button)
    {
        setObjectName(QStringLiteral("qelt.primaryLook"));
        connect(&theme, &ThemeStore::paletteChanged, this, &PrimaryLook::apply);
    }

    void set(PrimarySize size, const ThemeColor &fill)
    {
        m_size = size;
        m_fill = fill;
        apply();
    }

    void apply()
    {
        const ThemePalette &palette = m_theme.palette();
        const QColor fill = m_fill.resolve(palette);
        const bool small = m_size == PrimarySize::small;
        m_button->setStyleSheet(QStringLiteral("QAbstractButton { color: %1; background: %2; border: none;"
                                               " border-radius: %3px; padding: %4px %5px; }"
                                               "QAbstractButton:pressed { background: %6; }"
                                               "QAbstractButton:disabled { background: %7; }")
                                    .arg(palette.textOnAccent.name(QColor::HexArgb), fill.name(QColor::HexArgb))
                                    .arg(small ? 5 : 6)
                                    .arg(small ? 3 : 5)
                                    .arg(small ? 10 : 12)
                                    .arg(fill.darker(120).name(QColor::HexArgb), palette.textMuted.name(QColor::HexArgb)));
    }

private:
    const ThemeStore &m_theme;
    QAbstractButton *m_button;
    PrimarySize m_size = PrimarySize::regular;
    ThemeColor m_fill{&ThemePalette::accentStrong};
};

} // namespace

void makePrimary(const ThemeStore &theme, QAbstractButton *button, PrimarySize size, const ThemeColor &fill)
{
    auto *look = static_cast<PrimaryLook *>(
        button->findChild<QObject *>(QStringLiteral("qelt.primaryLook"), Qt::FindDirectChildrenOnly));
    if (!look)
        look = new PrimaryLook(theme, button);
    look->set(size, fill);
}

} // namespace qelt
