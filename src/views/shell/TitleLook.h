#pragma once

#include "views/kit/ThemeColor.h"

#include <QFont>

#include <array>

namespace qelt {

// Where the wordmark's draws come from; tests script it.
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    // Uniform in [0, bound).
    virtual int bounded(int bound) = 0;
};

// The process's generator.
class SystemRandomSource final : public RandomSource
{
public:
    int bounded(int bound) override;
};

// The wordmark's typeface, colour and letter spacing.
struct TitleLook
{
    enum class Face { system, serif, rounded, mono };
    enum class Tint { text, accent, accentStrong, muted, preferred };
    static constexpr std::array<Face, 4> kFaces{Face::system, Face::serif, Face::rounded, Face::mono};
    static constexpr std::array<Tint, 5> kTints{Tint::text, Tint::accent, Tint::accentStrong, Tint::muted,
                                                Tint::preferred};
    static constexpr std::array<double, 4> kTrackings{0.6, 1.2, 2.0, 2.8};
    static constexpr int kMaximumDraws = 8;

    Face face = Face::system;
    Tint tint = Tint::text;
    double tracking = 1.2; // pixels between letters

    bool operator==(const TitleLook &) const = default;

    QFont font() const;
    static ThemeColor::Role role(Tint tint);

    // A look that differs from `current` in at least one field, unless
    // eight draws in a row repeat it; then the eighth is taken.
    static TitleLook random(const TitleLook &current, RandomSource &random);
};

// The six ways the wordmark changes its look.
enum class FlourishKind { crossfade, colourBloom, sparkleFont, shimmer, softPulse, letterCascade };
inline constexpr int kFlourishKinds = 6;

} // namespace qelt
