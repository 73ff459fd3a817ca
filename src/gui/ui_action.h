#pragma once

#include <cstdint>

namespace ostrel::gui {

// The user's choice on the central card in one frame.
enum class UiAction : std::uint8_t { None = 0, Retry = 1, Close = 2, Update = 3, Skip = 4, Cancel = 5 };

}  // namespace ostrel::gui
