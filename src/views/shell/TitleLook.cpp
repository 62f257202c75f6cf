#include "views/shell/TitleLook.h"

#include "theme/ThemeApplier.h"

#include <QFontDatabase>
#include <QRandomGenerator>

namespace qelt {

int SystemRandomSource::bounded(int bound)
{
    return int(QRandomGenerator::global()->bounded(bound));
}

QFont TitleLook::font() const
{
    QFont out = QELTTheme::bodyFont(); // the desktop's sans face at 13 px
    switch (face) {
    case Face::system: out.setWeight(QFont::DemiBold); break;
    case Face::serif:
        out.setFamilies({});
        out.setStyleHint(QFont::Serif);
        out.setFamily(QStringLiteral("serif"));
        out.setWeight(QFont::DemiBold);
        break;
    // No rounded face ships on a stock desktop: the sans face, bolder.
    case Face::rounded: out.setWeight(QFont::Bold); break;
    case Face::mono:
        out = QELTTheme::monoFont(QELTTheme::compactFont());
        out.setWeight(QFont::DemiBold);
        break;
    }
    return out;
}

ThemeColor::Role TitleLook::role(Tint tint)
{
    switch (tint) {
    case Tint::text: return &ThemePalette::text;
    case Tint::accent: return &ThemePalette::accent;
    case Tint::accentStrong: return &ThemePalette::accentStrong;
    case Tint::muted: return &ThemePalette::textMuted;
    case Tint::preferred: return &ThemePalette::preferredHighlight;
    }
    return &ThemePalette::text;
}

TitleLook TitleLook::random(const TitleLook &current, RandomSource &random)
{
    TitleLook drawn;
    for (int draw = 1; draw <= kMaximumDraws; ++draw) {
        drawn.face = kFaces[size_t(random.bounded(int(kFaces.size())))];
        drawn.tint = kTints[size_t(random.bounded(int(kTints.size())))];
        drawn.tracking = kTrackings[size_t(random.bounded(int(kTrackings.size())))];
        if (drawn != current)
            break;
    }
    return drawn;
}

} // namespace qelt
