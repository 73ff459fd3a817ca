#pragma once
// A release service of the tests' own: it answers /api/snapshots/latest with
// the release it is told to publish and serves that release's archives,
// mirrors and digests from a folder, on 127.0.0.1.
//
//   ReleaseService service(folder);              // files to serve live here
//   service.publish_snapshot("2026-03-01", "ostrel-2026-03-01-Win64.zip");
//   service.publish_launcher("2.2.0", "launcher.zip");
//   config.api_base_url = service.base_url();
//
// Paths: /files/NAME serves folder/NAME, /mirror/NAME serves the same bytes
// as the mirror, /files/NAME.sha256 the file's SHA-256 as hexadecimal text
// with a line feed. Switches make it fail in each way a real service can.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "support/http_test_server.h"

namespace ostrel::test {

class ReleaseService {
public:
    explicit ReleaseService(std::filesystem::path folder);

    std::string base_url() const { return server_.base_url(); }
    std::string url(std::string_view path) const { return server_.url(path); }
    HttpTestServer& server() { return server_; }

    // The release in the answer: its version and its Windows archive, a file
    // in the folder, with mirror and digest URLs.
    void publish_snapshot(const std::string& version, const std::string& archive_name);
    // Adds the launcher artifact "Launcher (Windows .zip)" and the launcher
    // version to the release.
    void publish_launcher(const std::string& launcher_version, const std::string& artifact_name);
    // The answer's whole body as JSON text.
    std::string answer_json() const;

    // Failure switches.
    void fail_answer_with_status(int status);         // the API answers this status
    void answer_with_body(std::string raw_body);      // the API answers 200 with this body
    void stall_answer();                              // the API sends its head, then nothing
    void publish_wrong_digests();                     // every digest names other bytes
    void fail_digests_with_status(int status);        // every digest URL answers this status
    void fail_primary_downloads(int status = 503);    // /files/ fails, /mirror/ still serves
    void fail_mirror_downloads(int status = 503);     // /mirror/ fails too
    void trickle_downloads(std::size_t bytes, std::chrono::milliseconds interval);  // archives arrive slowly
    void declare_no_lengths();                        // archives are sent without a length

    // Holds every archive back until release_downloads(): while held, an
    // archive's body drips out a few bytes at a time but never ends, so a
    // download stays under way (and sees its cancel) for as long as a test
    // needs to look at it. Released, the rest goes at once.
    void hold_downloads();
    void release_downloads();

private:
    struct Release {
        std::string version;
        std::optional<std::string> archive;
        std::optional<std::string> launcher_version;
        std::optional<std::string> launcher_artifact;
    };

    void serve_file(const Request& request, ResponseWriter& out, bool mirror);
    void send_held(const Reply& reply, ResponseWriter& out);
    bool downloads_held() const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    Release release_;
    std::optional<int> answer_status_;
    std::optional<std::string> answer_body_;
    bool stall_answer_ = false;
    bool wrong_digests_ = false;
    std::optional<int> digest_status_;
    std::optional<int> primary_status_;
    std::optional<int> mirror_status_;
    std::size_t trickle_bytes_ = 0;
    std::chrono::milliseconds trickle_interval_{0};
    bool no_lengths_ = false;
    bool downloads_held_ = false;
    HttpTestServer server_;  // last: it stops before the state it reads goes away
};

}  // namespace ostrel::test
