#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "gui/cards/format.h"

namespace ostrel::gui {
namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};

TEST(CardsFormat, SizeTable) {
    const SizeCase cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // exactly 1.25: the tie goes to the even digit
        {1536, "1.5 KB"},
        {1331, "1.3 KB"},  // 1.2998...: plain nearest
        {1048575, "1024.0 KB"},  // rounds up to the threshold and stays in KB
        {1048576, "1.0 MB"},
        {536870912, "512.0 MB"},
        {1073741824, "1.0 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},
    };
    for (const SizeCase& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

struct RateCase {
    double value;
    const char* text;
};

TEST(CardsFormat, SpeedTable) {
    const RateCase cases[] = {
        {1.0, "1 B/s"},
        {2.5, "2 B/s"},       // tie, even
        {3.5, "4 B/s"},       // tie, even upwards
        {1023.6, "1024 B/s"},  // carries to the threshold, no switch of unit
        {1024.0, "1 KB/s"},
        {1536.0, "2 KB/s"},    // 1.5: tie to even
        {2560.0, "2 KB/s"},    // 2.5: tie to even
        {1048576.0, "1.0 MB/s"},
        {15728640.0, "15.0 MB/s"},
        {1073741824.0, "1.0 GB/s"},
    };
    for (const RateCase& c : cases) EXPECT_EQ(format_speed(c.value), c.text) << c.value;
}

TEST(CardsFormat, EtaTable) {
    const RateCase cases[] = {
        {0.0, "0s"},
        {-0.0, "0s"},
        {59.9, "59s"},
        {60.0, "1m 00s"},
        {61.5, "1m 01s"},
        {3599.0, "59m 59s"},
        {3600.0, "1h 00m"},
        {3661.0, "1h 01m"},
        {90000.0, "25h 00m"},
        {1e30, "5124095576030431h 00m"},  // saturates at the largest 64-bit count
        {-1.0, "--"},
        {-1e-300, "--"},
        {std::numeric_limits<double>::quiet_NaN(), "--"},
        {std::numeric_limits<double>::infinity(), "--"},
        {-std::numeric_limits<double>::infinity(), "--"},
    };
    for (const RateCase& c : cases) EXPECT_EQ(format_eta(c.value), c.text) << c.value;
}

TEST(CardsFormat, PercentTable) {
    const struct {
        float fraction;
        const char* text;
    } cases[] = {
        {1.0f / 3.0f, "33.3%"},
        {1.0f, "100.0%"},
        {0.5f, "50.0%"},
        {0.0f, "0.0%"},
        {1.5f, "150.0%"},  // an overfull share is written as it is
        {0.0025f, "0.2%"},   // 0.25 exactly in single precision: tie, even
        {0.0075f, "0.8%"},   // 0.75 exactly: tie, even upwards
        {0.0035f, "0.4%"},   // 0.35000002 in single precision: above the tie
    };
    for (const auto& c : cases) EXPECT_EQ(format_percent(c.fraction), c.text) << c.fraction;
}

// Ties are decided on the float's exact value: 0.15 is stored a little below
// its decimal, 0.25 exactly, 0.35 a little above.
TEST(CardsFormat, FixedRoundsTheExactBinaryValue) {
    const RateCase one_decimal[] = {
        {0.05, "0.1"},   // 0.05000000000000000277
        {0.15, "0.1"},   // 0.14999999999999999445
        {0.25, "0.2"},   // exact tie, even
        {0.35, "0.3"},   // 0.34999999999999997780
        {0.75, "0.8"},   // exact tie, even upwards
        {9.95, "9.9"},   // 9.9499999999999992895
        {9.96, "10.0"},  // carry through every digit
        {99.95, "100.0"},  // 99.950000000000002842
        {1e21, "1000000000000000000000.0"},
        {0.0, "0.0"},
    };
    for (const RateCase& c : one_decimal) EXPECT_EQ(format_fixed(c.value, 1), c.text) << c.value;
    const RateCase no_decimal[] = {
        {0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {0.5000000000000001, "1"}, {0.49999999999999994, "0"}, {999.5, "1000"},
    };
    for (const RateCase& c : no_decimal) EXPECT_EQ(format_fixed(c.value, 0), c.text) << c.value;
}

TEST(CardsFormat, RoundingModeOfTheProcessDoesNotMatter) {
    const int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        EXPECT_EQ(format_fixed(1.25, 1), "1.2");
        EXPECT_EQ(format_fixed(1.2500001, 1), "1.3");
        EXPECT_EQ(format_fixed(1.2499999, 1), "1.2");
        EXPECT_EQ(format_speed(2560.0), "2 KB/s");
    }
    std::fesetround(saved);
}

}  // namespace
}  // namespace ostrel::gui
