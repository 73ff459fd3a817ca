// The rate over the last three seconds of samples, without a network.

#include <gtest/gtest.h>

#include "download/speed_window.h"

namespace {

using ostrel::SpeedSample;
using ostrel::SpeedWindow;
using ostrel::update_speed_window;

// With an empty vector the call only records the sample; a single sample spans no time, so the
// rate is zero.
TEST(SpeedWindow, LoneSampleGivesZero) {
    std::vector<SpeedSample> samples;
    EXPECT_EQ(update_speed_window(samples, 0.25, 8192), 0.0);
    EXPECT_EQ(samples, (std::vector<SpeedSample>{{0.25, 8192}}));
}

// The second call gives (1,000,000 − 0) / (1.5 − 0.5) = 1,000,000 bytes a second. The third gives
// (3,000,000 − 0) / (2.5 − 0.5) = 1,500,000, because it measures from the oldest kept sample.
TEST(SpeedWindow, RateFromTheOldestSampleToTheNewOne) {
    std::vector<SpeedSample> samples;
    update_speed_window(samples, 0.5, 0);
    EXPECT_EQ(update_speed_window(samples, 1.5, 1'000'000), 1'000'000.0);
    EXPECT_EQ(update_speed_window(samples, 2.5, 3'000'000), 1'500'000.0);  // from 0.5, not from 1.5
}

// The age limit includes its end: at 3.5 the sample from 0.5 is exactly 3 s old and stays, so the
// rate is (400 − 100) / 3 = 100.
TEST(SpeedWindow, SampleExactlyThreeSecondsOldStays) {
    std::vector<SpeedSample> samples;
    update_speed_window(samples, 0.5, 100);
    EXPECT_EQ(update_speed_window(samples, 3.5, 400), 100.0);
    EXPECT_EQ(samples.size(), 2u);
}

TEST(SpeedWindow, OlderSamplesAreDroppedAndTheRestKeepTheirOrder) {
    std::vector<SpeedSample> samples;
    update_speed_window(samples, 0.0, 0);
    update_speed_window(samples, 1.0, 1000);
    update_speed_window(samples, 2.0, 3000);
    const double rate = update_speed_window(samples, 4.5, 8000);  // drops 0.0 and 1.0 (3.5 s old)
    EXPECT_EQ(samples, (std::vector<SpeedSample>{{2.0, 3000}, {4.5, 8000}}));
    EXPECT_EQ(rate, 5000.0 / 2.5);
}

// At 3.2 both earlier samples are more than 3 s old (3.2 and 3.1 s), so no span is left to divide
// by.
TEST(SpeedWindow, ChunkAfterALongStallGivesZero) {
    std::vector<SpeedSample> samples;
    update_speed_window(samples, 0.0, 0);
    update_speed_window(samples, 0.1, 8192);
    EXPECT_EQ(update_speed_window(samples, 3.2, 16384), 0.0);  // the new sample is the only one left
    EXPECT_EQ(samples.size(), 1u);
}

// Equal times make a zero span, and the expected result is then zero.
TEST(SpeedWindow, SameTimeAsTheOldestGivesZero) {
    std::vector<SpeedSample> samples;
    update_speed_window(samples, 1.0, 10);
    EXPECT_EQ(update_speed_window(samples, 1.0, 20), 0.0);
}

// SpeedWindow owns its vector: (4096 − 0) / (2.0 − 0.0) = 2048.
TEST(SpeedWindow, ClassKeepsItsOwnSamples) {
    SpeedWindow window;
    EXPECT_EQ(window.update(0.0, 0), 0.0);
    EXPECT_EQ(window.update(2.0, 4096), 2048.0);
    EXPECT_EQ(window.samples().size(), 2u);
}

}  // namespace
