/*
 * Rate is bytes gained since the oldest sample within three seconds, over that time gap: (1.0 s,
 * 1000) and (3.0 s, 5000) give 2000 B/s.
 */
#include "download/speed_window.h"

#include <algorithm>

namespace ostrel {

double update_speed_window(std::vector<SpeedSample>& samples, double now, std::uint64_t bytes) {
    std::erase_if(samples, [now](const SpeedSample& s) { return now - s.time > kSpeedWindowSeconds; });
    samples.push_back(SpeedSample{now, bytes});
    const SpeedSample& oldest = samples.front();
    if (now > oldest.time) return static_cast<double>(bytes - oldest.bytes) / (now - oldest.time);
    return 0.0;
}

}  // namespace ostrel
