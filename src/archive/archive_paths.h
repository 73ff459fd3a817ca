#pragma once
// How stored archive paths are read: one set of component rules for both
// archive kinds, so that a name that would climb out of the destination on
// the launcher's home platform is caught on every platform.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::archive {

enum class ComponentKind { prefix, root, current, parent, normal };

struct PathComponent {
    ComponentKind kind;
    std::string_view text;
};

// Splits a stored path with the Windows rules: "/" and "\" both separate, a
// drive ("C:") or a share ("\\server\share", "\\?\...", "\\.\...") at the
// start is a prefix, a separator right after it (or at the start) is a root.
// Empty components vanish; "." and ".." are reported as such.
std::vector<PathComponent> split_windows_path(std::string_view path);

// The zip rule: the stored name itself when it holds no NUL, no prefix, no
// root and no ".." that would go above its start; otherwise nothing.
std::optional<std::string> enclosed_name(std::string_view name);

// An enclosed name with its "." and ".." components resolved by the text
// alone ("a/../b.txt" gives "b.txt"), as a relative path of this platform;
// empty when nothing is left. Folders are made for this path only, so a
// folder that the name merely passes through is never created.
std::filesystem::path resolved_enclosed_path(std::string_view enclosed);

// A stored path as a path of this platform: every "\" becomes "/", so that a
// name that separates with "\" lands in the same folders as with "/".
std::filesystem::path native_path(std::string_view stored);

// True when `path` is `base` or lies below it, compared component by
// component (both are expected in canonical form).
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace ostrel::archive
