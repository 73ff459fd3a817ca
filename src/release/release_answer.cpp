/*
 * Reads the release service's JSON answer in one pass through a json::Reader: parse_api_response
 * drives read_response, whose "data" field goes to read_release, whose "downloads" field goes to
 * read_downloads, which reads each element with read_download. Each record reader hands
 * read_struct a shape and a callback that fills the field with the given index, so one callback
 * serves both the object and the array form. The two exported readers reuse the same functions on
 * a caller's reader.
 */
#include "release/release_answer.h"

#include <array>
#include <utility>

namespace ostrel {

namespace {

// These kind names are the expected type named in mismatch messages, e.g. "struct ReleaseData".
constexpr std::string_view kApiResponseName = "struct ApiResponse";
constexpr std::string_view kReleaseDataName = "struct ReleaseData";
constexpr std::string_view kApiDownloadName = "struct ApiDownload";

// Array form: ApiResponse exactly 3 values; ReleaseData 4 to 6 (the last two
// may be left off); ApiDownload 4 or 5 (sha256Url may be left off). The
// object form requires no key.
constexpr std::array<std::string_view, 3> kApiResponseKeys = {"id", "lastModified", "data"};
constexpr json::StructShape kApiResponseShape{kApiResponseName, kApiResponseKeys, 3, 0};

constexpr std::array<std::string_view, 6> kReleaseDataKeys = {"version",   "release-date",    "summary",
                                                              "downloads", "launcherVersion", "changelogUrl"};
constexpr json::StructShape kReleaseDataShape{kReleaseDataName, kReleaseDataKeys, 4, 0};

constexpr std::array<std::string_view, 5> kApiDownloadKeys = {"os", "name", "url", "mirrorUrl", "sha256Url"};
constexpr json::StructShape kApiDownloadShape{kApiDownloadName, kApiDownloadKeys, 4, 0};

bool read_download(json::Reader& reader, ApiDownload& out) {
    // null is no download: an element must be a record.
    return reader.read_struct(kApiDownloadShape, [&](std::size_t field) {
        switch (field) {
            case 0: return reader.read_optional_string(out.os);
            case 1: return reader.read_optional_string(out.name);
            case 2: return reader.read_optional_string(out.url);
            case 3: return reader.read_optional_string(out.mirror_url);
            // The default branch is index 4, sha256Url, the last of the five keys.
            default: return reader.read_optional_string(out.sha256_url);
        }
    });
}

// Null resets `out`. Otherwise elements go into a local list, and `out` is assigned only after the
// whole sequence has been read, so a failing element leaves `out` as it was.
bool read_downloads(json::Reader& reader, std::optional<std::vector<ApiDownload>>& out) {
    bool is_null = false;
    if (!reader.read_null(is_null)) return false;
    if (is_null) {
        out.reset();
        return true;
    }
    std::vector<ApiDownload> list;
    if (!reader.read_seq([&] {
            ApiDownload download;
            if (!read_download(reader, download)) return false;
            list.push_back(std::move(download));
            return true;
        })) {
        return false;
    }
    out = std::move(list);
    return true;
}

bool read_release(json::Reader& reader, std::optional<ReleaseData>& out) {
    bool is_null = false;
    if (!reader.read_null(is_null)) return false;
    if (is_null) {
        out.reset();
        return true;
    }
    ReleaseData data;
    const bool ok = reader.read_struct(kReleaseDataShape, [&](std::size_t field) {
        switch (field) {
            case 0: return reader.read_optional_string(data.version);
            case 1: return reader.read_optional_string(data.release_date);
            case 2: return reader.read_optional_string(data.summary);
            // downloads has its own null handling: "downloads": null gives an absent list, while
            // [] gives a present, empty one.
            case 3: return read_downloads(reader, data.downloads);
            case 4: return reader.read_optional_string(data.launcher_version);
            default: return reader.read_optional_string(data.changelog_url);
        }
    });
    // On failure the partly filled record is dropped and `out` keeps its prior value.
    if (!ok) return false;
    out = std::move(data);
    return true;
}

bool read_response(json::Reader& reader, ApiResponse& out) {
    return reader.read_struct(kApiResponseShape, [&](std::size_t field) {
        switch (field) {
            case 0: return reader.read_optional_string(out.id);
            case 1: return reader.read_optional_string(out.last_modified);
            default: return read_release(reader, out.data);
        }
    });
}

}  // namespace

Result<ApiResponse> parse_api_response(std::string_view body) {
    json::Reader reader(body);
    ApiResponse response;
    // end() fails on anything but white space after the value; on any failure the partly filled
    // response is discarded and only the reader's message is returned.
    if (!read_response(reader, response) || !reader.end()) return Error{reader.error_text()};
    return response;
}

// Unlike parse_api_response, this does not call end(), because the reader stays inside a larger
// document.
Result<std::optional<ReleaseData>> read_release_data(json::Reader& reader) {
    std::optional<ReleaseData> data;
    if (!read_release(reader, data)) return Error{reader.error_text()};
    return data;
}

Result<std::optional<std::vector<ApiDownload>>> read_api_downloads(json::Reader& reader) {
    std::optional<std::vector<ApiDownload>> downloads;
    if (!read_downloads(reader, downloads)) return Error{reader.error_text()};
    return downloads;
}

}  // namespace ostrel
