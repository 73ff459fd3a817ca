#pragma once
// The auto-update countdown's whole seconds, shared by the update card's
// label and the frame's expiry test so that both always agree.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "gui/window_shell.h"

namespace ostrel::gui {

// Whole seconds until `deadline`, rounded up: 5 right after arming a 5 s
// countdown, 0 once the deadline is reached.
inline std::uint64_t whole_seconds_remaining(Clock::time_point deadline, Clock::time_point now) {
    using namespace std::chrono;
    const auto remaining = deadline > now ? duration_cast<nanoseconds>(deadline - now) : nanoseconds::zero();
    const auto whole = duration_cast<seconds>(remaining);
    const double secs = static_cast<double>(whole.count()) + static_cast<double>((remaining - whole).count()) / 1e9;
    const double up = std::ceil(secs);
    if (!(up > 0.0)) return 0;
    if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();  // 2^64
    return static_cast<std::uint64_t>(up);
}

}  // namespace ostrel::gui
