#pragma once

#include <chrono>
#include <functional>

namespace qelt {

// Runs `work` once, on the event-loop turn after the first window is
// exposed, so that window's first frame is drawn before it; or after
// `latest` when no window has been exposed by then (shown minimised, say).
void afterFirstExpose(std::function<void()> work, std::chrono::milliseconds latest = std::chrono::seconds(2));

} // namespace qelt
