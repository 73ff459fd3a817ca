#include "platform/browser.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "util/text.h"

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

// The opener hands any other scheme (file:, a desktop's own handlers) to
// whatever program claims it, with the address the release service chose.
// Schemes are case-insensitive.
bool is_web_address(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && equal_ignoring_ascii_case(url.substr(0, scheme.size()), scheme)) return true;
    }
    return false;
}

}  // namespace

Status open_in_browser(const std::string& url) {
    if (!is_web_address(url)) return Error{"not a web address: " + url};
    const auto opener = find_in_path("xdg-open");
    if (!opener) return Error{"xdg-open was not found"};
    return start_detached_process(*opener, {url});
}

}  // namespace ostrel::platform
