#pragma once

#include "views/shell/TitleLook.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace qelt {

// Everything about the wordmark that a flourish changes.
struct WordmarkState
{
    TitleLook look;
    // While a look change animates, its colour blends from this tint.
    TitleLook::Tint previousTint = TitleLook::Tint::text;
    double tintMix = 1; // 1 = wholly look.tint
    double opacity = 1;
    double scale = 1;
    double glow = 0;
    double shimmer = -1.2; // band position, in units of 40 px
    double sparklePhase = 0;
    bool showSparkles = false;
    std::array<double, 4> letterOffsets{}; // px, negative = up
    FlourishKind activeFlourish = FlourishKind::crossfade;

    // Opacity, scale, glow, sparkles and offsets back at rest.
    void rest();
};

// A timing curve over a duration: the standard ease curves, or a damped
// spring given by its response (the undamped period) and damping fraction,
// which runs until it has settled within a thousandth of its distance.
class Curve
{
public:
    static Curve easeIn(double seconds);
    static Curve easeOut(double seconds);
    static Curve easeInOut(double seconds);
    static Curve spring(double response, double dampingFraction);

    double duration() const { return m_duration; }
    // Progress from 0 to 1 (a spring overshoots) `elapsed` seconds in; 1 from
    // the end on.
    double progress(double elapsed) const;

private:
    enum class Kind { easeIn, easeOut, easeInOut, spring };
    Curve(Kind kind, double duration) : m_kind(kind), m_duration(duration) {}

    Kind m_kind;
    double m_duration;
    double m_response = 0;
    double m_damping = 0;
};

// One flourish as a group of timed steps: animations of some properties and
// changes made at once. Steps overlap as they are laid out; where two
// animations drive one property, the later one wins. Advancing to any time
// applies every step due by then, in order, so finishing early leaves the
// same end state as running through.
class FlourishTimeline
{
public:
    using Property = std::function<double &(WordmarkState &)>;
    struct Target
    {
        Property property;
        double to;
    };

    // The steps of `kind` towards `newLook`.
    static FlourishTimeline build(FlourishKind kind, const TitleLook &newLook);

    void animate(double at, const Curve &curve, std::vector<Target> targets);
    void set(double at, std::function<void(WordmarkState &)> change);

    // Applies everything due by `seconds` since the start.
    void advance(WordmarkState &state, double seconds);
    // Jumps to the end at once.
    void finish(WordmarkState &state);
    // When the last animation has come to rest.
    double end() const { return m_end; }
    bool isFinished(double seconds) const { return seconds >= m_end; }

private:
    struct Step
    {
        double at;
        std::optional<Curve> curve;
        std::vector<Target> targets;
        std::vector<double> from;
        std::function<void(WordmarkState &)> change;
        bool started = false;
    };

    std::vector<Step> m_steps;
    double m_end = 0;
};

} // namespace qelt
