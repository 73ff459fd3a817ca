/*
 * Table-driven tests of the launcher's command-line readers. They cover find_self_update_request,
 * which builds a hand-over request from --self-update, --target, --staging, --parent and
 * --relaunch; parse_u32, which reads the parent process id; choose_imagej_mode, which picks the
 * mode from --mode or from the executable's file name; and has_mockup_switch. Each test feeds rows
 * of arguments to one function and compares the result with the row's expected value, labelling
 * any failure with the row.
 */
#include <gtest/gtest.h>

#include "main/command_line.h"
#include "util/text.h"

namespace ostrel {
namespace {

using Args = std::vector<std::string>;

// The rows fix these scan rules. Switches match case-sensitively. A switch that takes a value
// consumes the next argument even when it is itself a switch, and a later value replaces an
// earlier one. --relaunch ends the scan and everything after it becomes the relaunch arguments. A
// request comes back only when --self-update, a target, a staging path and a parent that parses
// have all been seen before --relaunch. For example, "relaunch first" stops the scan before
// --self-update is ever reached.
TEST(SelfUpdateHandOver, NeedsEverySwitchBeforeRelaunch) {
    const struct {
        const char* why;
        Args arguments;
        std::optional<SelfUpdateRequest> expected;
    } cases[] = {
        {"complete", {"L", "--self-update", "--target", "T", "--staging", "S", "--parent", "1234", "--relaunch", "--mode", "imagej"},
         SelfUpdateRequest{"T", "S", 1234, {"--mode", "imagej"}}},
        {"no relaunch arguments", {"L", "--self-update", "--target", "T", "--staging", "S", "--parent", "7", "--relaunch"},
         SelfUpdateRequest{"T", "S", 7, {}}},
        {"relaunch first ends the scan", {"L", "--relaunch", "--self-update", "--target", "T", "--staging", "S", "--parent", "1"}, std::nullopt},
        {"no relaunch", {"L", "--self-update", "--target", "T", "--staging", "S", "--parent", "1"}, std::nullopt},
        {"parent not a number", {"L", "--self-update", "--target", "T", "--staging", "S", "--parent", "abc", "--relaunch"}, std::nullopt},
        {"parent with plus", {"L", "--self-update", "--target", "T", "--staging", "S", "--parent", "+42", "--relaunch"},
         SelfUpdateRequest{"T", "S", 42, {}}},
        {"later target wins", {"L", "--self-update", "--target", "A", "--target", "B", "--staging", "S", "--parent", "1", "--relaunch"},
         SelfUpdateRequest{"B", "S", 1, {}}},
        {"self-update after relaunch", {"L", "--target", "T", "--staging", "S", "--parent", "1", "--relaunch", "--self-update"}, std::nullopt},
        {"target swallows relaunch", {"L", "--self-update", "--target", "--relaunch", "--staging", "S"}, std::nullopt},
        {"parent last ends the scan", {"L", "--self-update", "--target", "T", "--staging", "S", "--parent"}, std::nullopt},
        {"arguments after relaunch are not scanned",
         {"L", "--self-update", "--staging", "S", "--parent", "1", "--target", "A", "--relaunch", "--target"}, SelfUpdateRequest{"A", "S", 1, {"--target"}}},
        {"switches are case-sensitive", {"L", "--Self-Update", "--target", "T", "--staging", "S", "--parent", "1", "--relaunch"}, std::nullopt},
    };
    // Every row goes through one EXPECT_EQ, so the why label is what identifies a failing row.
    for (const auto& c : cases) EXPECT_EQ(find_self_update_request(c.arguments), c.expected) << c.why;
}

TEST(SelfUpdateHandOver, TrailingTargetLeavesItAbsent) {
    // The last --target has no value, so nothing reaches a --relaunch; with
    // the order reversed the target is absent at --relaunch.
    EXPECT_EQ(find_self_update_request({"L", "--self-update", "--target", "A", "--staging", "S", "--parent", "1", "--target"}), std::nullopt);
}

// Only an optional single plus sign followed by decimal digits is accepted, leading zeros
// included, up to 4294967295, the largest 32-bit unsigned value. Empty text, a lone or doubled
// sign, a minus, spaces on either side and values past that limit all give nullopt.
TEST(ParentProcessId, AcceptsOnlyPlainDecimalNumbers) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"1234", 1234u}, {"+42", 42u}, {"0", 0u}, {"4294967295", 4294967295u}, {"007", 7u},
        {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-1", std::nullopt},
        {"12a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"++1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u32(c.text), c.expected) << '"' << c.text << '"';
}

// A --mode value of imagej, in any letter case, chooses ImageJ, and "Ostrel" chooses the other
// mode even from an ImageJ-named file. An unknown value falls back to the file name. In the
// fallback, both slash kinds separate folders, letter case is ignored, the extension is dropped
// but a leading dot does not count as one, and only the last name counts, not a folder above it.
// An empty argument list gives false.
TEST(LaunchMode, SwitchFirstThenFileName) {
    const struct {
        Args arguments;
        bool imagej;
    } cases[] = {
        {{"launcher.exe", "--mode", "imagej"}, true},
        {{"launcher.exe", "--mode", "IMAGEJ"}, true},
        {{"launcher.exe", "--mode", "ImageJ"}, true},
        {{"C:\\Apps\\ImageJ-Launcher.exe", "--mode", "Ostrel"}, false},
        {{"C:\\Apps\\ImageJ-Launcher.exe", "--mode", "foo"}, true},
        {{"launcher", "--mode", "foo", "--mode", "imagej"}, true},
        {{"launcher", "--mode", "--mode", "imagej"}, true},  // a value may itself be --mode
        {{"ImageJ-Launcher.exe", "--mode"}, true},           // a trailing --mode is ignored
        {{"C:\\Apps\\ImageJ-Launcher.exe"}, true},
        {{"/opt/ostrel/imagej-launcher"}, true},
        {{"C:\\Apps/launcher.imagej"}, false},  // the extension is dropped
        {{"dir\\IMAGEJ.exe"}, true},
        {{".imagej"}, true},                    // a leading dot is no extension
        {{"ostrel-launcher.exe"}, false},
        {{"C:\\imagej\\launcher.exe"}, false},  // only the file name counts
        {{"C:\\imagej\\"}, true},
        {{".."}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_imagej_mode(c.arguments), c.imagej) << (c.arguments.empty() ? "(none)" : c.arguments.front());
    }
}

// Only an argument exactly equal to "--mockup" turns the switch on, wherever it stands, including
// first.
TEST(MockupSwitch, MatchesTheWholeArgumentOnly) {
    EXPECT_TRUE(has_mockup_switch({"L", "--mode", "imagej", "--mockup"}));
    EXPECT_TRUE(has_mockup_switch({"--mockup"}));
    EXPECT_FALSE(has_mockup_switch({"L", "--MOCKUP"}));
    EXPECT_FALSE(has_mockup_switch({"L", "--mockup=1"}));
    EXPECT_FALSE(has_mockup_switch({}));
}

}  // namespace
}  // namespace ostrel
