#pragma once
// The launcher's command-line grammar. Every switch is compared as a whole
// argument, exactly and case-sensitively; unknown arguments are ignored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// What a staged launcher is given to replace the old one.
struct SelfUpdateRequest {
    std::string target;
    std::filesystem::path staging;
    std::uint32_t parent = 0;
    std::vector<std::string> relaunch_arguments;

    bool operator==(const SelfUpdateRequest&) const = default;
};

// The self-update hand-over: present only when `--relaunch` follows
// `--self-update` and `--target`, `--staging` and a numeric `--parent` have
// given values before it. `--relaunch` ends the scan wherever it stands.
std::optional<SelfUpdateRequest> find_self_update_request(const std::vector<std::string>& arguments);

// True for the ImageJ launch mode: `--mode imagej`, or, without a valid
// `--mode`, a program file name whose stem contains "imagej".
bool choose_imagej_mode(const std::vector<std::string>& arguments);

// True when any argument is exactly `--mockup`.
bool has_mockup_switch(const std::vector<std::string>& arguments);

}  // namespace ostrel
