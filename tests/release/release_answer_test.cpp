// Reading the release service's answer from its collected body.

#include "release/release_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ostrel {
namespace {

// On failure, this records the first 200 bytes of the body and the reader's error. It then returns
// a default ApiResponse, so the caller's later checks still run and fail on content instead of
// touching an empty Result.
ApiResponse parse_ok(std::string_view body) {
    Result<ApiResponse> result = parse_api_response(body);
    EXPECT_TRUE(result.ok()) << body.substr(0, 200) << "\n" << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : ApiResponse{};
}

// The text "<parsed>" marks success. A test that expects a body to be accepted can compare against
// it, as the skipped-escape case below does.
std::string parse_error(std::string_view body) {
    Result<ApiResponse> result = parse_api_response(body);
    return result.ok() ? std::string("<parsed>") : result.error();
}

// This fails the test when data is absent, and then falls back to a default ReleaseData through
// value_or.
ReleaseData data_of(std::string_view body) {
    ApiResponse response = parse_ok(body);
    EXPECT_TRUE(response.data.has_value()) << body.substr(0, 200);
    return response.data.value_or(ReleaseData{});
}

// The second download has no os and no mirrorUrl, and both come back as nullopt. The aggregate
// order that the comparisons rely on is os, name, url, mirrorUrl, sha256Url.
TEST(ReleaseAnswer, ReadsAFullAnswer) {
    const std::string_view body = R"~({
      "id": "snap-1",
      "lastModified": "2026-03-01T00:00:00Z",
      "data": {
        "version": "2026.3.1",
        "release-date": "2026-03-01",
        "summary": "Spring snapshot",
        "downloads": [
          {"os": "win", "name": "Windows", "url": "https://dl.example/Ostrel-Win64.zip",
           "mirrorUrl": "https://mirror.example/Ostrel-Win64.zip", "sha256Url": "https://dl.example/Ostrel-Win64.zip.sha256"},
          {"name": "Launcher (Windows .zip)", "url": "https://dl.example/launcher.zip", "sha256Url": "https://dl.example/launcher.zip.sha256"}
        ],
        "launcherVersion": "2.2.0",
        "changelogUrl": "https://ostrel.example/changes"
      }
    })~";
    ApiResponse response = parse_ok(body);
    EXPECT_EQ(response.id, "snap-1");
    EXPECT_EQ(response.last_modified, "2026-03-01T00:00:00Z");
    ASSERT_TRUE(response.data);
    const ReleaseData& data = *response.data;
    EXPECT_EQ(data.version, "2026.3.1");
    EXPECT_EQ(data.release_date, "2026-03-01");
    EXPECT_EQ(data.summary, "Spring snapshot");
    EXPECT_EQ(data.launcher_version, "2.2.0");
    EXPECT_EQ(data.changelog_url, "https://ostrel.example/changes");
    ASSERT_TRUE(data.downloads);
    ASSERT_EQ(data.downloads->size(), 2u);
    EXPECT_EQ((*data.downloads)[0],
              (ApiDownload{"win", "Windows", "https://dl.example/Ostrel-Win64.zip",
                           "https://mirror.example/Ostrel-Win64.zip", "https://dl.example/Ostrel-Win64.zip.sha256"}));
    EXPECT_EQ((*data.downloads)[1], (ApiDownload{std::nullopt, "Launcher (Windows .zip)", "https://dl.example/launcher.zip",
                                                 std::nullopt, "https://dl.example/launcher.zip.sha256"}));
}

// Missing keys and null values both give the default. An empty string stays present and empty,
// which is not the same as absent. An empty downloads array is present but empty. In the sparse
// case, both {} and an array of four nulls give a default ApiDownload.
TEST(ReleaseAnswer, EveryKeyMayBeMissingOrNull) {
    EXPECT_EQ(parse_ok("{}"), ApiResponse{});
    EXPECT_EQ(parse_ok("{\"data\": null}"), ApiResponse{});
    EXPECT_EQ(parse_ok("{\"id\": null, \"lastModified\": null, \"data\": null}"), ApiResponse{});
    EXPECT_EQ(data_of("{\"data\": {}}"), ReleaseData{});
    EXPECT_EQ(data_of("{\"data\": {\"version\": null, \"release-date\": null, \"summary\": null, "
                      "\"downloads\": null, \"launcherVersion\": null, \"changelogUrl\": null}}"),
              ReleaseData{});

    ReleaseData empty_version = data_of("{\"data\": {\"version\": \"\"}}");
    EXPECT_EQ(empty_version.version, "");

    ReleaseData no_downloads = data_of("{\"data\": {\"downloads\": []}}");
    ASSERT_TRUE(no_downloads.downloads);
    EXPECT_TRUE(no_downloads.downloads->empty());

    ReleaseData sparse = data_of("{\"data\": {\"downloads\": [{}, {\"name\": \"n\"}, [null, null, null, null]]}}");
    ASSERT_TRUE(sparse.downloads);
    EXPECT_EQ(*sparse.downloads, (std::vector<ApiDownload>{ApiDownload{}, ApiDownload{std::nullopt, "n", std::nullopt, std::nullopt, std::nullopt}, ApiDownload{}}));
}

// Keys match case-sensitively and byte for byte. "Version", "release_date", "releaseDate",
// "ChangelogUrl" and "downloads " (with its trailing space) are all unknown and skipped. The
// escaped spellings match only after unescaping, which is why "Version" followed by the escaped
// key is not a duplicate.
TEST(ReleaseAnswer, KeysMatchExactly) {
    ReleaseData data = data_of(R"({"data": {"Version": "1", "release_date": "d", "releaseDate": "d",
                                            "ChangelogUrl": "c", "downloads ": [], "v\u0065rsion": "2",
                                            "\u0072elease-date": "2026"}})");
    EXPECT_EQ(data.version, "2");  // escapes resolve before the comparison
    EXPECT_EQ(data.release_date, "2026");
    EXPECT_FALSE(data.changelog_url);
    EXPECT_FALSE(data.downloads);
}

// Unknown keys may repeat, as "schema" and "extra" do, without a duplicate error. A 30-digit
// integer does not fail either, because skipped values are never converted.
TEST(ReleaseAnswer, UnknownKeysAreSkippedAtEveryLevel) {
    ApiResponse response = parse_ok(R"({
      "schema": 3, "flags": [true, false, null], "meta": {"a": {"b": [1.5e10, -0, "x\"y"]}},
      "data": {"extra": {"deep": [[[{}]]]}, "version": "1", "extra": 7,
               "downloads": [{"url": "u", "size": 123456789012345678901234567890, "hash": {"alg": "sha256"}}]},
      "schema": "again"
    })");
    ASSERT_TRUE(response.data);
    EXPECT_EQ(response.data->version, "1");
    ASSERT_TRUE(response.data->downloads);
    EXPECT_EQ(response.data->downloads->at(0).url, "u");

    // Nothing of a skipped value is decoded: escapes need only be well-formed.
    EXPECT_EQ(parse_error("{\"note\": \"\\uDC00\", \"data\": {}}"), "<parsed>");
}

// The nesting alternates "[" at even i and "{\"k\":" at odd i, and the closing loop walks i
// downward so that each closer matches its opener. Reading "id" after the deep value shows that
// the reader resumes right after it.
TEST(ReleaseAnswer, ASkippedValueMayNestToAnyDepth) {
    constexpr std::size_t kDepth = 100'000;
    std::string body = "{\"data\": {\"version\": \"1\", \"x\": ";
    for (std::size_t i = 0; i < kDepth; ++i) body += (i % 2 == 0) ? "[" : "{\"k\":";
    body += "0";
    for (std::size_t i = kDepth; i-- > 0;) body += (i % 2 == 0) ? "]" : "}";
    body += "}, \"id\": \"after\"}";
    ApiResponse response = parse_ok(body);
    EXPECT_EQ(response.id, "after");
    ASSERT_TRUE(response.data);
    EXPECT_EQ(response.data->version, "1");

    // Unclosed at that depth: an error, not a crash.
    std::string open = "{\"x\": " + std::string(kDepth, '[');
    // The column is 100006 because "{\"x\": " has 6 characters and is followed by 100000 brackets,
    // and the error points at the last character read.
    EXPECT_EQ(parse_error(open), "EOF while parsing a list at line 1 column 100006");
}

// The positional forms are as follows. ApiResponse takes exactly 3 items: id, lastModified, data.
// ReleaseData takes version, release-date, summary, downloads, launcherVersion, changelogUrl, and
// accepts 4 to 6 items, with the missing ones left unset. ApiDownload accepts 4 or 5 items.
TEST(ReleaseAnswer, ArrayForms) {
    EXPECT_EQ(parse_ok("[null, null, null]"), ApiResponse{});
    ApiResponse positional = parse_ok(R"(["id-1", "lm", ["v", "d", "s", [["os", "n", "u", "m", "h"], ["os", "n", "u", null]]]])");
    EXPECT_EQ(positional.id, "id-1");
    EXPECT_EQ(positional.last_modified, "lm");
    ASSERT_TRUE(positional.data);
    EXPECT_EQ(positional.data->version, "v");
    EXPECT_EQ(positional.data->release_date, "d");
    EXPECT_EQ(positional.data->summary, "s");
    EXPECT_FALSE(positional.data->launcher_version);
    ASSERT_TRUE(positional.data->downloads);
    EXPECT_EQ(positional.data->downloads->at(0), (ApiDownload{"os", "n", "u", "m", "h"}));
    EXPECT_EQ(positional.data->downloads->at(1), (ApiDownload{"os", "n", "u", std::nullopt, std::nullopt}));

    ReleaseData five = data_of(R"({"data": [null, null, null, null, "2.2.0"]})");
    EXPECT_EQ(five.launcher_version, "2.2.0");
    EXPECT_FALSE(five.changelog_url);
    ReleaseData six = data_of(R"({"data": [null, null, null, [], "2.2.0", "https://c"]})");
    EXPECT_EQ(six.changelog_url, "https://c");
    ASSERT_TRUE(six.downloads);
    EXPECT_TRUE(six.downloads->empty());
    EXPECT_EQ(data_of(R"({"data": [null, null, null, null]})"), ReleaseData{});

    // Object and array forms mix freely.
    ApiResponse mixed = parse_ok(R"([null, null, {"downloads": [[null, null, "u", null], {"url": "v"}]}])");
    ASSERT_TRUE(mixed.data && mixed.data->downloads);
    EXPECT_EQ(mixed.data->downloads->size(), 2u);
}

// One input body paired with the exact error text the reader must produce for it.
struct BadCase {
    std::string_view body;
    std::string_view error;
};

TEST(ReleaseAnswer, MalformedAnswersFailWithTheReadersMessage) {
    const BadCase cases[] = {
        // The body as a whole.
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \r\n\t", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n,", "trailing characters at line 2 column 1"},
        {"null", "invalid type: null, expected struct ApiResponse at line 1 column 4"},
        {"\"answer\"", "invalid type: string \"answer\", expected struct ApiResponse at line 1 column 8"},
        {"42", "invalid type: integer `42`, expected struct ApiResponse at line 1 column 2"},
        {"false", "invalid type: boolean `false`, expected struct ApiResponse at line 1 column 5"},
        {"<html>", "expected value at line 1 column 1"},
        {"{\"data\": {}", "EOF while parsing an object at line 1 column 11"},
        // data
        {"{\"data\":\"x\"}", "invalid type: string \"x\", expected struct ReleaseData at line 1 column 11"},
        {"{\"data\":5}", "invalid type: integer `5`, expected struct ReleaseData at line 1 column 9"},
        {"{\"data\":true}", "invalid type: boolean `true`, expected struct ReleaseData at line 1 column 12"},
        {"{\"data\":[]}", "invalid length 0, expected struct ReleaseData with 6 elements at line 1 column 10"},
        {"{\"data\":{},\"data\":{}}", "duplicate field `data` at line 1 column 17"},
        {"{\"id\":null,\"id\":\"x\"}", "duplicate field `id` at line 1 column 15"},
        // texts
        {"{\"data\":{\"version\":6}}", "invalid type: integer `6`, expected a string at line 1 column 20"},
        {"{\"data\":{\"version\":true}}", "invalid type: boolean `true`, expected a string at line 1 column 23"},
        {"{\"data\":{\"version\":1.0}}", "invalid type: floating point `1.0`, expected a string at line 1 column 22"},
        {"{\"data\":{\"version\":{}}}", "invalid type: map, expected a string at line 1 column 19"},
        {"{\"id\":[]}", "invalid type: sequence, expected a string at line 1 column 6"},
        {"{\"data\":{\"version\":\"\xFF\"}}", "invalid unicode code point at line 1 column 22"},
        {"{\"data\":{\"version\":\"\\uD800x\"}}", "unexpected end of hex escape at line 1 column 27"},
        {"{\"data\":{\"version\":null,\"version\":\"1\"}}", "duplicate field `version` at line 1 column 33"},
        // downloads
        {"{\"data\":{\"downloads\":{}}}", "invalid type: map, expected a sequence at line 1 column 21"},
        {"{\"data\":{\"downloads\":\"x\"}}", "invalid type: string \"x\", expected a sequence at line 1 column 24"},
        {"{\"data\":{\"downloads\":5}}", "invalid type: integer `5`, expected a sequence at line 1 column 22"},
        {"{\"data\":{\"downloads\":[null]}}", "invalid type: null, expected struct ApiDownload at line 1 column 26"},
        {"{\"data\":{\"downloads\":[\"x\"]}}", "invalid type: string \"x\", expected struct ApiDownload at line 1 column 25"},
        {"{\"data\":{\"downloads\":[5]}}", "invalid type: integer `5`, expected struct ApiDownload at line 1 column 23"},
        {"{\"data\":{\"downloads\":[{},]}}", "trailing comma at line 1 column 26"},
        {"{\"data\":{\"downloads\":[{\"url\":\"a\"},{\"url\":7}]}}",
         "invalid type: integer `7`, expected a string at line 1 column 42"},
        {"{\"data\":{\"downloads\":[{\"url\":\"a\",\"url\":\"b\"}]}}", "duplicate field `url` at line 1 column 38"},
        // unknown keys: skipped, but still JSON
        {"{\"data\":{\"extra\":[1,2}}", "expected `,` or `]` at line 1 column 22"},
        {"{\"x\":tru}", "expected ident at line 1 column 9"},
        {"{\"x\":\"\\x\"}", "invalid escape at line 1 column 8"},
        {"{\"x\":-}", "invalid number at line 1 column 7"},
        {"{\"x\":[1,]}", "expected value at line 1 column 9"},
        {"{\"x\":{\"a\" 1}}", "expected `:` at line 1 column 11"},
        // array forms
        {"[null,null]", "invalid length 2, expected struct ApiResponse with 3 elements at line 1 column 11"},
        {"[null,null,null,null]", "trailing characters at line 1 column 17"},
        {"[]", "invalid length 0, expected struct ApiResponse with 3 elements at line 1 column 2"},
        {"{\"data\":[null,null,null]}", "invalid length 3, expected struct ReleaseData with 6 elements at line 1 column 24"},
        {"{\"data\":[null,null,null,null,null,null,null]}", "trailing characters at line 1 column 40"},
        {"{\"data\":{\"downloads\":[[null,null,null]]}}",
         "invalid length 3, expected struct ApiDownload with 5 elements at line 1 column 38"},
        {"{\"data\":{\"downloads\":[[null,null,null,null,null,null]]}}", "trailing characters at line 1 column 49"},
        {"[null,null,null,]", "trailing comma at line 1 column 17"},
    };
    // On a mismatch, each case also prints the first 200 bytes of its body.
    for (const BadCase& c : cases) {
        EXPECT_EQ(parse_error(c.body), c.error) << c.body.substr(0, 200);
    }
}

// Each record reader consumes one value from the shared reader and stops right after it, so four
// values in one text are read in turn. A null gives an empty optional. The text is 26 characters
// long, so the 7 at column 26 is where the sequence reader reports the wrong type.
TEST(ReleaseAnswer, RecordReadersLeaveTheReaderBehindTheValue) {
    json::Reader reader("null {\"version\": \"1\"} [] 7");
    Result<std::optional<ReleaseData>> none = read_release_data(reader);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    Result<std::optional<ReleaseData>> some = read_release_data(reader);
    ASSERT_TRUE(some.ok());
    ASSERT_TRUE(some.value().has_value());
    EXPECT_EQ(some.value()->version, "1");
    Result<std::optional<std::vector<ApiDownload>>> empty = read_api_downloads(reader);
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty.value().has_value());
    EXPECT_TRUE(empty.value()->empty());
    Result<std::optional<std::vector<ApiDownload>>> bad = read_api_downloads(reader);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid type: integer `7`, expected a sequence at line 1 column 26");
}

}  // namespace
}  // namespace ostrel
