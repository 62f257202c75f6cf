#pragma once

#include <QtGlobal>

// What the app and its diagram helper (qelt-diagram) say over the helper's
// stdin and stdout, in native-endian 32-bit words.
//
// Request: kind (0 Mermaid, 1 SVG), dark (0 or 1), width in CSS pixels,
// device pixel ratio in hundredths, length of the source, the source (UTF-8).
// Answers come on a descriptor of the helper's own, never the engine's: its
// stdin and stdout are /dev/null once it has started.
// The first request may come before kReady: the helper holds it until it is
// warm, or draws it (a Mermaid page) as its warm-up.
// Answers: kReady once the engine is up; then one kDrawn per request:
// outcome, reported height in hundredths (0 when none came), length of the
// error text, the text (UTF-8), image width and height in device pixels (0
// for none), then width * height premultiplied ARGB32 pixels.
namespace qelt::diagramrender {

inline constexpr quint32 kReady = 0x52445931;
inline constexpr quint32 kDrawn = 0x52445932;

enum class Outcome : quint32 {
    drawn = 0,
    // The page itself did not load.
    loadFailed = 1,
    // Past its memory: the helper ended its renderer.
    tooComplex = 2,
    // Its renderer ended by itself (crashed or was killed).
    rendererStopped = 3,
    // Quiet past its page time without working: no picture, no error.
    unanswered = 4,
};

inline constexpr quint32 kMaxSourceBytes = 64u * 1024 * 1024;
inline constexpr quint32 kMaxErrorBytes = 64u * 1024;
inline constexpr int kMaxWidth = 4096;
inline constexpr int kMinScale = 25;
inline constexpr int kMaxScale = 400;

} // namespace qelt::diagramrender
