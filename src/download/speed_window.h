#pragma once
// The download rate over a sliding window of samples, kept apart from the
// network so that it can be tested on its own.

#include <cstdint>
#include <vector>

namespace ostrel {

// One sample: seconds since the start of the body loop, and the body bytes
// written by then.
struct SpeedSample {
    double time = 0.0;
    std::uint64_t bytes = 0;

    bool operator==(const SpeedSample&) const = default;
};

// The window's length: samples more than this many seconds older than the
// newest one are dropped.
inline constexpr double kSpeedWindowSeconds = 3.0;

// Drops every sample more than 3.0 seconds older than `now` (one exactly 3.0
// seconds old stays), appends (now, bytes), and returns the rate from the
// oldest remaining sample to the new one in bytes per second; 0.0 when `now`
// is not later than the oldest sample's time (as for a lone sample).
double update_speed_window(std::vector<SpeedSample>& samples, double now, std::uint64_t bytes);

// The sample list of one download with its update, as one small object.
class SpeedWindow {
public:
    double update(double now, std::uint64_t bytes) { return update_speed_window(samples_, now, bytes); }
    const std::vector<SpeedSample>& samples() const { return samples_; }

private:
    std::vector<SpeedSample> samples_;
};

}  // namespace ostrel
