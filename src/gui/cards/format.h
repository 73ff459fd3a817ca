#pragma once
// The short texts of the download screens: sizes, rates and remaining times.
// Pure functions; every number with a fixed count of decimals is the exact
// value of its float rounded to nearest, an exact tie going to the even digit.

#include <cstdint>
#include <string>

namespace ostrel::gui {

// `value` with exactly `decimals` fraction digits (none when 0), rounded
// half-to-even on the float's exact binary value, whatever the FPU's rounding
// mode. Not-a-number and infinities give "NaN", "inf" and "-inf".
std::string format_fixed(double value, int decimals);

// "{} B" below 1 KiB, then "{:.1} KB", "{:.1} MB", "{:.1} GB" (powers of 1024).
std::string format_size(std::uint64_t bytes);

// "{:.0} B/s", "{:.0} KB/s", "{:.1} MB/s", "{:.1} GB/s".
std::string format_speed(double bytes_per_sec);

// "{}s", "{}m {:02}s" or "{}h {:02}m"; "--" for a negative or non-finite time.
std::string format_eta(double seconds);

// The progress bar's text: "{:.1}%" of fraction × 100, the product taken in
// single precision as the bar's value is.
std::string format_percent(float fraction);

}  // namespace ostrel::gui
