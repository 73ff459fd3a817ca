/*
 * Reads the launcher's switches from the argument list: the self-update hand-over, the ImageJ mode
 * and the mock-up switch. Each function scans the list on its own and ignores what it does not
 * know. The mode falls back to the program path in the first argument when no recognised --mode
 * value appears.
 */
#include "main/command_line.h"

#include <algorithm>

#include "util/text.h"

namespace ostrel {

std::optional<SelfUpdateRequest> find_self_update_request(const std::vector<std::string>& arguments) {
    bool self_update = false;
    std::optional<std::string> target;
    std::optional<std::string> staging;
    std::optional<std::uint32_t> parent;

    // The index advances by one: a switch's value is looked at again as an
    // argument of its own in the next step.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_next = i + 1 < arguments.size();
        if (argument == "--self-update") {
            self_update = true;
        } else if (argument == "--target") {
            // A switch given twice keeps its later value.
            target = has_next ? std::optional(arguments[i + 1]) : std::nullopt;
        } else if (argument == "--staging") {
            staging = has_next ? std::optional(arguments[i + 1]) : std::nullopt;
        } else if (argument == "--parent") {
            if (!has_next) return std::nullopt;
            parent = parse_u32(arguments[i + 1]);
        } else if (argument == "--relaunch") {
            if (!self_update || !target || !staging || !parent) return std::nullopt;
            // Everything after --relaunch, switches included, is passed on unexamined: for
            // --self-update --target t --staging s --parent 7 --relaunch a, the relaunch arguments
            // are just a.
            return SelfUpdateRequest{*target, *staging, *parent,
                                     std::vector<std::string>(arguments.begin() + static_cast<long>(i) + 1,
                                                              arguments.end())};
        }
    }
    return std::nullopt;
}

namespace {

// The last component of a program path, with "\" and "/" both separating.
std::optional<std::string_view> program_file_name(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    // Trailing separators were stripped first, so "dir/imagej/" gives the name imagej rather than
    // an empty one.
    size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// The name without its extension; a name whose only "." leads keeps it.
std::string_view file_stem(std::string_view name) {
    size_t dot = name.rfind('.');
    // A dot at index 0 keeps the whole name: ".imagej" stays ".imagej", while "ImageJ-win64.exe"
    // becomes "ImageJ-win64".
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool choose_imagej_mode(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != "--mode") continue;
        // The first --mode with a recognised value decides; an unrecognised value is passed over
        // and the scan goes on.
        const std::string value = unicode_lower(arguments[i + 1]);
        if (value == "imagej") return true;
        if (value == "ostrel") return false;
    }
    if (arguments.empty()) return false;
    auto name = program_file_name(arguments.front());
    if (!name) return false;
    // Both sides are lower case here, so "ImageJ-linux64" matches "imagej".
    return unicode_lower(file_stem(*name)).find("imagej") != std::string::npos;
}

bool has_mockup_switch(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--mockup") != arguments.end();
}

}  // namespace ostrel
