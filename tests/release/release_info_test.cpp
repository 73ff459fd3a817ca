// Converting the service's release into the ReleaseInfo the jobs share.

#include "release/release_info.h"

#include <gtest/gtest.h>

#include "release/release_answer.h"

namespace ostrel {
namespace {

// An empty ReleaseData converts to version "unknown" with no downloads and every optional field
// absent, and the last check requires a default-constructed ReleaseInfo to hold exactly these
// defaults.
TEST(ReleaseInfoConversion, AnEmptyReleaseGetsTheDefaults) {
    const ReleaseInfo info = to_release_info(ReleaseData{});
    EXPECT_EQ(info.version, "unknown");
    EXPECT_TRUE(info.downloads.empty());
    EXPECT_FALSE(info.release_date);
    EXPECT_FALSE(info.launcher_version);
    EXPECT_FALSE(info.changelog_url);
    EXPECT_EQ(info, ReleaseInfo{});
}

// Fields that are present pass through as they are, even when empty; summary has no counterpart in
// ReleaseInfo and is not checked.
TEST(ReleaseInfoConversion, TakesPresentValuesUnchanged) {
    ReleaseData data;
    data.version = "";
    data.release_date = "2026-03-01";
    data.summary = "dropped";
    data.launcher_version = "2.2.0";
    data.changelog_url = "https://c";
    data.downloads = std::vector<ApiDownload>{};
    const ReleaseInfo info = to_release_info(data);
    EXPECT_EQ(info.version, "");  // empty is not absent
    EXPECT_EQ(info.release_date, "2026-03-01");
    EXPECT_EQ(info.launcher_version, "2.2.0");
    EXPECT_EQ(info.changelog_url, "https://c");
    EXPECT_TRUE(info.downloads.empty());
}

// Trace of the five entries: the second and third have no url and are dropped, while the fourth
// has an empty url and is kept because present counts and empty does not. ApiDownload lists os,
// name and url before the mirror and digest URLs, and ReleaseDownload lists name, url and os.
TEST(ReleaseInfoConversion, DropsDownloadsWithoutUrlAndKeepsTheOrder) {
    ReleaseData data;
    data.downloads = std::vector<ApiDownload>{
        ApiDownload{"win", "First", "https://a", "https://ma", "https://a.sha256"},
        ApiDownload{"win", "No url", std::nullopt, "https://mirror-only", "https://h"},
        ApiDownload{},
        ApiDownload{std::nullopt, std::nullopt, "", std::nullopt, std::nullopt},
        ApiDownload{"", "", "https://c", std::nullopt, std::nullopt},
    };
    const ReleaseInfo info = to_release_info(data);
    // Three entries remain, in their input order.
    ASSERT_EQ(info.downloads.size(), 3u);
    EXPECT_EQ(info.downloads[0], (ReleaseDownload{"First", "https://a", "win", "https://ma", "https://a.sha256"}));
    // The fourth entry had only an empty url, so the missing name becomes "Download" and the
    // missing os becomes "misc", while the mirror and digest stay absent.
    EXPECT_EQ(info.downloads[1], (ReleaseDownload{"Download", "", "misc", std::nullopt, std::nullopt}));
    // A name and os that are present but empty stay empty and are not replaced by the defaults.
    EXPECT_EQ(info.downloads[2], (ReleaseDownload{"", "https://c", "", std::nullopt, std::nullopt}));
}

// The parsed answer's second download has a name but no url, so only the first survives, taking
// the default name and os; the copying and moving overloads must give equal results.
TEST(ReleaseInfoConversion, FromAnAnswer) {
    Result<ApiResponse> answer = parse_api_response(
        R"({"data": {"version": "9", "downloads": [{"url": "https://x/Ostrel-Win64.zip"}, {"name": "n"}], "summary": "s"}})");
    ASSERT_TRUE(answer.ok());
    ReleaseData data = *std::move(answer).value().data;
    const ReleaseInfo copied = to_release_info(data);
    // Moving happens only after the copying conversion, so that conversion still reads intact
    // input.
    const ReleaseInfo moved = to_release_info(std::move(data));
    EXPECT_EQ(copied, moved);
    EXPECT_EQ(moved.version, "9");
    ASSERT_EQ(moved.downloads.size(), 1u);
    EXPECT_EQ(moved.downloads[0].name, "Download");
    EXPECT_EQ(moved.downloads[0].os, "misc");
}

// The copy is taken, then the original's strings, vector and optional are changed and the original
// is freed; the copy must still read its own values afterward.
TEST(ReleaseInfoCopy, IsIndependent) {
    auto original = std::make_unique<ReleaseInfo>();
    original->version = "1";
    original->downloads.push_back(ReleaseDownload{"a", "https://a", "win", "https://m", std::nullopt});
    original->changelog_url = "https://c";
    const ReleaseInfo copy = *original;
    original->downloads[0].url = "changed";
    original->downloads.clear();
    original->changelog_url.reset();
    original.reset();
    EXPECT_EQ(copy.version, "1");
    ASSERT_EQ(copy.downloads.size(), 1u);
    EXPECT_EQ(copy.downloads[0].url, "https://a");
    EXPECT_EQ(copy.downloads[0].mirror_url, "https://m");
    EXPECT_EQ(copy.changelog_url, "https://c");
}

}  // namespace
}  // namespace ostrel
