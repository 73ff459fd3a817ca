/*
 * Reads stored archive names with the Windows path rules on every platform and decides which ones
 * stay inside a destination. split_windows_path turns a name into prefix, root, ".", ".." and
 * normal components. enclosed_name uses those components to refuse names that are absolute or
 * climb above their start. resolved_enclosed_path turns an accepted name into a plain relative
 * path, and path_is_within compares canonical paths component by component.
 */
#include "archive/archive_paths.h"

#include <algorithm>

namespace ostrel::archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of the text up to (not including) the next separator from `from`.
std::size_t component_end(std::string_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
}

// Length of the prefix at the start of `path`, 0 when there is none.
std::size_t prefix_length(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return 2;
    }
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
    // "\\?\..." (verbatim) and "\\.\..." (device) name one component after
    // the marker, or a share after "UNC"; anything else is "\\server\share".
    std::size_t pos = 2;
    int components = 2;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
        pos = 4;
        std::size_t end = component_end(path, pos);
        // After "\\?\" the text "UNC" means two more components follow, as in "\\?\UNC\srv\share".
        // Any other text, such as "C:" in "\\?\C:\x", is the whole prefix.
        components = (path[2] == '?' && path.substr(pos, end - pos) == "UNC") ? 3 : 1;
    }
    for (int i = 0; i < components && pos <= path.size(); ++i) {
        pos = component_end(path, pos);
        if (i + 1 < components) {
            if (pos >= path.size()) break;
            ++pos;  // the separator between server and share
        }
    }
    return std::min(pos, path.size());
}

}  // namespace

std::vector<PathComponent> split_windows_path(std::string_view path) {
    std::vector<PathComponent> out;
    std::size_t pos = prefix_length(path);
    if (pos > 0) out.push_back({ComponentKind::prefix, path.substr(0, pos)});
    if (pos < path.size() && is_separator(path[pos])) {
        out.push_back({ComponentKind::root, path.substr(pos, 1)});
    }
    while (pos < path.size()) {
        if (is_separator(path[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = component_end(path, pos);
        std::string_view text = path.substr(pos, end - pos);
        ComponentKind kind = text == "."    ? ComponentKind::current
                             : text == ".." ? ComponentKind::parent
                                            : ComponentKind::normal;
        out.push_back({kind, text});
        pos = end;
    }
    return out;
}

std::optional<std::string> enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t depth = 0;
    // depth counts the normal components still open. "a/../b" passes, while "a/../../b" reaches
    // ".." at depth 0 and is refused. An empty name has no components and comes back empty, which
    // extract_zip maps to the destination itself.
    for (const PathComponent& c : split_windows_path(name)) {
        switch (c.kind) {
            case ComponentKind::prefix:
            case ComponentKind::root:
                return std::nullopt;
            case ComponentKind::current:
                break;
            case ComponentKind::parent:
                if (depth == 0) return std::nullopt;
                --depth;
                break;
            case ComponentKind::normal:
                ++depth;
                break;
        }
    }
    return std::string(name);
}

std::filesystem::path resolved_enclosed_path(std::string_view enclosed) {
    std::vector<std::string_view> parts;
    for (const PathComponent& c : split_windows_path(enclosed)) {
        if (c.kind == ComponentKind::parent) {
            if (!parts.empty()) parts.pop_back();
        } else if (c.kind == ComponentKind::normal) {
            parts.push_back(c.text);
        }
    }
    std::filesystem::path out;
    for (std::string_view part : parts) out /= std::filesystem::path(std::string(part));
    return out;
}

std::filesystem::path native_path(std::string_view stored) {
    std::string text(stored);
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::filesystem::path(std::move(text));
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto p = path.begin();
    for (const auto& part : base) {
        // Iterating "/d/" yields "/", "d" and an empty last element. Stopping there lets "/d/x"
        // count as within "/d/", while "/dx" fails because "dx" differs from "d".
        if (part.empty()) break;  // a trailing separator of the base
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

}  // namespace ostrel::archive
