#include "views/shell/FlourishTimeline.h"

#include <QEasingCurve>
#include <QPointF>

#include <cmath>
#include <limits>
#include <numbers>

namespace qelt {

namespace {

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// The standard cubic ease curves.
const QEasingCurve &easing(int kind)
{
    static const QEasingCurve curves[] = {bezier(0.42, 0, 1, 1), bezier(0, 0, 0.58, 1), bezier(0.42, 0, 0.58, 1)};
    return curves[kind];
}

constexpr double kSettled = 0.001;

FlourishTimeline::Property prop(double WordmarkState::*member)
{
    return [member](WordmarkState &state) -> double & { return state.*member; };
}

FlourishTimeline::Property offset(size_t letter)
{
    return [letter](WordmarkState &state) -> double & { return state.letterOffsets[letter]; };
}

FlourishTimeline::Property tracking()
{
    return [](WordmarkState &state) -> double & { return state.look.tracking; };
}

// An animated look change: face at once, colour blending, spacing moving.
void animateLook(FlourishTimeline &timeline, double at, const Curve &curve, const TitleLook &newLook,
                 std::vector<FlourishTimeline::Target> alongside = {})
{
    timeline.set(at, [newLook](WordmarkState &state) {
        state.previousTint = state.look.tint;
        state.look.face = newLook.face;
        state.look.tint = newLook.tint;
        state.tintMix = 0;
    });
    alongside.push_back({prop(&WordmarkState::tintMix), 1});
    alongside.push_back({tracking(), newLook.tracking});
    timeline.animate(at, curve, std::move(alongside));
}

std::function<void(WordmarkState &)> setLook(const TitleLook &newLook)
{
    return [newLook](WordmarkState &state) {
        state.look = newLook;
        state.tintMix = 1;
    };
}

} // namespace

void WordmarkState::rest()
{
    opacity = 1;
    scale = 1;
    glow = 0;
    showSparkles = false;
    letterOffsets = {};
}

Curve Curve::easeIn(double seconds)
{
    return {Kind::easeIn, seconds};
}

Curve Curve::easeOut(double seconds)
{
    return {Kind::easeOut, seconds};
}

Curve Curve::easeInOut(double seconds)
{
    return {Kind::easeInOut, seconds};
}

Curve Curve::spring(double response, double dampingFraction)
{
    const double omega = 2 * std::numbers::pi / response;
    Curve curve(Kind::spring, -std::log(kSettled) / (dampingFraction * omega));
    curve.m_response = response;
    curve.m_damping = dampingFraction;
    return curve;
}

double Curve::progress(double elapsed) const
{
    if (elapsed >= m_duration)
        return 1;
    if (elapsed <= 0)
        return 0;
    switch (m_kind) {
    case Kind::easeIn: return easing(0).valueForProgress(elapsed / m_duration);
    case Kind::easeOut: return easing(1).valueForProgress(elapsed / m_duration);
    case Kind::easeInOut: return easing(2).valueForProgress(elapsed / m_duration);
    case Kind::spring: {
        // Under-damped: x(t) = 1 − e^(−ζωt)(cos ω_d t + ζω/ω_d sin ω_d t).
        const double omega = 2 * std::numbers::pi / m_response;
        const double zeta = std::min(m_damping, 0.999);
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        const double decay = std::exp(-zeta * omega * elapsed);
        return 1 - decay * (std::cos(damped * elapsed) + zeta * omega / damped * std::sin(damped * elapsed));
    }
    }
    return 1;
}

void FlourishTimeline::animate(double at, const Curve &curve, std::vector<Target> targets)
{
    m_steps.push_back({at, curve, std::move(targets), {}, {}});
    m_end = std::max(m_end, at + curve.duration());
}

void FlourishTimeline::set(double at, std::function<void(WordmarkState &)> change)
{
    m_steps.push_back({at, std::nullopt, {}, {}, std::move(change)});
    m_end = std::max(m_end, at);
}

void FlourishTimeline::advance(WordmarkState &state, double seconds)
{
    for (Step &step : m_steps) {
        if (seconds < step.at)
            break;
        if (!step.started) {
            step.started = true;
            if (step.change)
                step.change(state);
            // An animation starts from wherever its properties are now.
            for (const Target &target : step.targets)
                step.from.push_back(target.property(state));
        }
        if (!step.curve)
            continue;
        const double p = step.curve->progress(seconds - step.at);
        for (size_t i = 0; i < step.targets.size(); ++i)
            step.targets[i].property(state) = step.from[i] + (step.targets[i].to - step.from[i]) * p;
    }
}

void FlourishTimeline::finish(WordmarkState &state)
{
    advance(state, std::numeric_limits<double>::infinity());
}

FlourishTimeline FlourishTimeline::build(FlourishKind kind, const TitleLook &newLook)
{
    FlourishTimeline t;
    const Property opacity = prop(&WordmarkState::opacity);
    const Property scale = prop(&WordmarkState::scale);
    const Property glow = prop(&WordmarkState::glow);
    const Property sparklePhase = prop(&WordmarkState::sparklePhase);
    switch (kind) {
    case FlourishKind::crossfade:
        t.animate(0, Curve::easeIn(0.35), {{opacity, 0}});
        t.set(0.38, setLook(newLook));
        t.animate(0.38, Curve::easeOut(0.45), {{opacity, 1}});
        break;
    case FlourishKind::colourBloom:
        t.animate(0, Curve::easeInOut(0.55), {{glow, 0.55}});
        animateLook(t, 0.28, Curve::easeInOut(0.55), newLook, {{glow, 0}});
        break;
    case FlourishKind::sparkleFont:
        t.set(0, [](WordmarkState &state) { state.showSparkles = true; });
        t.animate(0, Curve::easeInOut(0.4), {{sparklePhase, 1}, {opacity, 0.15}, {scale, 0.96}});
        t.set(0.42, setLook(newLook));
        t.animate(0.42, Curve::spring(0.45, 0.78), {{opacity, 1}, {scale, 1}, {sparklePhase, 0}});
        t.set(1.12, [](WordmarkState &state) { state.showSparkles = false; });
        break;
    case FlourishKind::shimmer:
        t.set(0, [](WordmarkState &state) { state.shimmer = -1.2; });
        t.animate(0, Curve::easeInOut(0.9), {{prop(&WordmarkState::shimmer), 1.2}});
        animateLook(t, 0.45, Curve::easeInOut(0.4), newLook);
        t.set(0.95, [](WordmarkState &state) { state.activeFlourish = FlourishKind::crossfade; });
        break;
    case FlourishKind::softPulse:
        t.animate(0, Curve::easeInOut(0.28), {{scale, 1.08}});
        t.set(0.28, setLook(newLook));
        t.animate(0.28, Curve::spring(0.5, 0.7), {{scale, 1}});
        break;
    case FlourishKind::letterCascade: {
        double at = 0;
        for (size_t i = 0; i < 4; ++i, at += 0.07)
            t.animate(at, Curve::easeOut(0.18), {{offset(i), -4}, {opacity, 0.4}});
        t.set(at, setLook(newLook));
        for (size_t i = 0; i < 4; ++i, at += 0.06)
            t.animate(at, Curve::spring(0.35, 0.72), {{offset(i), 0}, {opacity, 1}});
        break;
    }
    }
    return t;
}

} // namespace qelt
