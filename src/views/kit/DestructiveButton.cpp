#include "views/kit/DestructiveButton.h"

#include "theme/ThemeStore.h"

#include <QAbstractButton>

namespace qelt {

void makeDestructive(const ThemeStore &theme, QAbstractButton *button)
{
    const auto paint = [button, &theme] {
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, theme.palette().danger);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, theme.palette().danger);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.palette().textMuted);
        button->setPalette(palette);
    };
    paint();
    QObject::connect(&theme, &ThemeStore::paletteChanged, button, paint);
}

} // namespace qelt
