#include "gui/cards/format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace ostrel::gui {

namespace {

// Every finite double has a terminating decimal expansion of at most 1074
// fraction digits (the smallest subnormal is 2^-1074), so asking for that
// many digits yields the exact value and no rounding happens in to_chars.
constexpr int kExactFractionDigits = 1074;

std::string exact_decimal(double magnitude) {
    // 309 integer digits at most, the point, the fraction.
    std::string buffer(320 + kExactFractionDigits, '\0');
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                   std::chars_format::fixed, kExactFractionDigits);
    (void)ec;  // the buffer is large enough for any double
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

// Adds one unit in the last place of a digit string, growing it on a carry
// out of the leading digit ("99" -> "100").
void increment_digits(std::string& digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (decimals < 0) decimals = 0;

    const bool negative = std::signbit(value);
    const std::string exact = exact_decimal(std::fabs(value));
    const std::size_t point = exact.find('.');
    const std::string_view integer_part = std::string_view(exact).substr(0, point);
    const std::string_view fraction = std::string_view(exact).substr(point + 1);

    // Keep integer digits and the first `decimals` fraction digits as one
    // number, then decide on the digits that are dropped.
    const auto kept_fraction = static_cast<std::size_t>(decimals);
    std::string kept(integer_part);
    kept.append(fraction.substr(0, kept_fraction));
    const std::string_view dropped = fraction.substr(kept_fraction);

    bool round_up = false;
    if (!dropped.empty()) {
        if (dropped[0] > '5') {
            round_up = true;
        } else if (dropped[0] == '5') {
            const bool beyond_half = dropped.find_first_not_of('0', 1) != std::string_view::npos;
            const bool last_is_odd = ((kept.back() - '0') % 2) != 0;
            round_up = beyond_half || last_is_odd;
        }
    }
    if (round_up) increment_digits(kept);

    std::string text;
    if (negative) text.push_back('-');
    const std::size_t integer_digits = kept.size() - kept_fraction;
    text.append(kept, 0, integer_digits);
    if (decimals > 0) {
        text.push_back('.');
        text.append(kept, integer_digits, std::string::npos);
    }
    return text;
}

std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    // The divisions are exact scalings by powers of two of the nearest double.
    const double n = static_cast<double>(bytes);
    if (bytes < kKiB) return std::to_string(bytes) + " B";
    if (bytes < kMiB) return format_fixed(std::ldexp(n, -10), 1) + " KB";
    if (bytes < kGiB) return format_fixed(std::ldexp(n, -20), 1) + " MB";
    return format_fixed(std::ldexp(n, -30), 1) + " GB";
}

std::string format_speed(double r) {
    if (r < 1024.0) return format_fixed(r, 0) + " B/s";
    if (r < 1048576.0) return format_fixed(std::ldexp(r, -10), 0) + " KB/s";
    if (r < 1073741824.0) return format_fixed(std::ldexp(r, -20), 1) + " MB/s";
    return format_fixed(std::ldexp(r, -30), 1) + " GB/s";
}

std::string format_eta(double x) {
    // Negative zero passes: it is not below zero.
    if (std::isnan(x) || std::isinf(x) || x < 0.0) return "--";
    constexpr double kTwoTo64 = 18446744073709551616.0;
    const std::uint64_t s = x >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(x);

    auto two_digits = [](std::uint64_t v) {
        std::string text = std::to_string(v);
        if (text.size() < 2) text.insert(text.begin(), '0');
        return text;
    };
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m " + two_digits(s % 60) + "s";
    return std::to_string(s / 3600) + "h " + two_digits((s % 3600) / 60) + "m";
}

std::string format_percent(float fraction) {
    const float percent = fraction * 100.0f;
    return format_fixed(static_cast<double>(percent), 1) + "%";
}

}  // namespace ostrel::gui
