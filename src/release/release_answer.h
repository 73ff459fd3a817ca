#pragma once
// The release service's answer: its three records and the reader
// that builds them from the collected body in one pass, without a document
// tree. Receiving the body over HTTP is the update-check job's part; here is
// only the reading of the bytes once they are all there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "util/result.h"

namespace ostrel {

// One downloadable file. Every field is optional: a missing key and a JSON
// null give the same absent value; an empty string is present and empty.
struct ApiDownload {
    std::optional<std::string> os;          // "os"
    std::optional<std::string> name;        // "name"
    std::optional<std::string> url;         // "url"
    std::optional<std::string> mirror_url;  // "mirrorUrl"
    std::optional<std::string> sha256_url;  // "sha256Url"

    bool operator==(const ApiDownload&) const = default;
};

// The release.
struct ReleaseData {
    std::optional<std::string> version;                  // "version"
    std::optional<std::string> release_date;             // "release-date"
    std::optional<std::string> summary;                  // "summary"
    std::optional<std::vector<ApiDownload>> downloads;   // "downloads"; [] is present and empty
    std::optional<std::string> launcher_version;         // "launcherVersion"
    std::optional<std::string> changelog_url;            // "changelogUrl"

    bool operator==(const ReleaseData&) const = default;
};

// The top-level value of the answer.
struct ApiResponse {
    std::optional<std::string> id;             // "id"
    std::optional<std::string> last_modified;  // "lastModified"
    std::optional<ReleaseData> data;           // "data"; absent is no failure here: the update check reports it

    bool operator==(const ApiResponse&) const = default;
};

// Reads the whole body as one ApiResponse: white space around it is allowed,
// anything else after it ("trailing characters") or a byte-order mark before
// it fails. On failure the result is the JSON reader's message with its line
// and column, e.g. "invalid type: integer `6`, expected a string at line 1
// column 23". The caller wraps it as the HTTP client's body-decoding failure.
Result<ApiResponse> parse_api_response(std::string_view body);

// The record readers over a shared reader. Each starts where the reader
// stands and leaves it just behind the value it read; on failure the reader
// holds the error and the result carries its text.
//
// read_release_data: the value of "data" — nothing for null, a ReleaseData
// for an object or an array, a type mismatch expecting "struct ReleaseData"
// otherwise.
Result<std::optional<ReleaseData>> read_release_data(json::Reader& reader);
// read_api_downloads: the value of "downloads" — nothing for null, one
// ApiDownload per element of an array, a type mismatch expecting "a
// sequence" otherwise. An element must be an object or an array.
Result<std::optional<std::vector<ApiDownload>>> read_api_downloads(json::Reader& reader);

}  // namespace ostrel
