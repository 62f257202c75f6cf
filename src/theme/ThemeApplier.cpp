#include "theme/ThemeApplier.h"

#include "theme/AppStyle.h"
#include "theme/ThemeStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace qelt {

QPalette qtPalette(const ThemePalette &theme)
{
    QPalette palette;
    palette.setColor(QPalette::Window, theme.background);
    palette.setColor(QPalette::WindowText, theme.text);
    palette.setColor(QPalette::Base, theme.inputFill);
    palette.setColor(QPalette::AlternateBase, theme.backgroundElevated);
    palette.setColor(QPalette::Text, theme.text);
    palette.setColor(QPalette::PlaceholderText, theme.textMuted);
    palette.setColor(QPalette::Button, theme.backgroundElevated);
    palette.setColor(QPalette::ButtonText, theme.text);
    palette.setColor(QPalette::BrightText, theme.danger);
    palette.setColor(QPalette::Highlight, theme.accent);
    palette.setColor(QPalette::HighlightedText, theme.background);
    palette.setColor(QPalette::Link, theme.accent);
    palette.setColor(QPalette::LinkVisited, theme.accentStrong);
    palette.setColor(QPalette::ToolTipBase, theme.backgroundElevated);
    palette.setColor(QPalette::ToolTipText, theme.text);
    // Fusion draws bevels from these; the theme's own surfaces keep them close.
    palette.setColor(QPalette::Light, theme.backgroundElevated.lighter(130));
    palette.setColor(QPalette::Midlight, theme.backgroundElevated);
    palette.setColor(QPalette::Mid, theme.sidebar);
    palette.setColor(QPalette::Dark, theme.sidebar.darker(130));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, theme.textMuted);
    return palette;
}

QColor platformAccent()
{
    // Read before the theme's palette first replaces the platform's.
    static const QColor accent = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return accent;
}

void applyThemeToApplication(ThemeStore &store)
{
    platformAccent();
    // Fusion draws every control from the palette.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new AppStyle(fusion));
    const auto apply = [&store] {
        const QPalette palette = qtPalette(store.palette());
        QApplication::setPalette(palette);
        QToolTip::setPalette(palette);
    };
    apply();
    QObject::connect(&store, &ThemeStore::paletteChanged, qApp, apply);
}

namespace QELTTheme {

namespace {
QFont pixelFont(int pixels, QFont::Weight weight, QFont::StyleHint hint = QFont::AnyStyle)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    if (hint != QFont::AnyStyle) {
        font.setFamilies({});
        font.setStyleHint(hint);
        font.setFamily(QStringLiteral("serif"));
    }
    return font;
}
} // namespace

const QFont &bodyFont()
{
    static const QFont font = pixelFont(13, QFont::Normal);
    return font;
}

const QFont &captionFont()
{
    static const QFont font = pixelFont(11, QFont::Medium);
    return font;
}

const QFont &wordmarkFont()
{
    static const QFont font = pixelFont(44, QFont::Bold, QFont::Serif);
    return font;
}

QFont compactFont()
{
    return pixelFont(12, QFont::Normal);
}

QFont scoreFont()
{
    return pixelFont(28, QFont::DemiBold);
}

QFont headlineFont()
{
    return pixelFont(13, QFont::DemiBold);
}

QFont noteFont()
{
    return pixelFont(11, QFont::Normal);
}

QFont badgeFont(QFont::Weight weight)
{
    return pixelFont(10, weight);
}

QFont sectionTitleFont()
{
    return pixelFont(10, QFont::Bold);
}

QFont microFont(QFont::Weight weight)
{
    return pixelFont(9, weight);
}

QFont monoFont(const QFont &style)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(style.pixelSize());
    font.setWeight(style.weight());
    return font;
}

} // namespace QELTTheme

} // namespace qelt
