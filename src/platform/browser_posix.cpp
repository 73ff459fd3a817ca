#include "platform/browser.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace ostrel::platform {

namespace {

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

Status open_in_browser(const std::string& url) {
    // The opener would read a leading dash as one of its options.
    if (url.empty() || url.front() == '-') return Error{"not a web address: " + url};
    const auto opener = find_in_path("xdg-open");
    if (!opener) return Error{"xdg-open was not found"};
    return start_detached_process(*opener, {url});
}

}  // namespace ostrel::platform
