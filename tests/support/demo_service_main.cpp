// ostrel-demo-service: a release service on 127.0.0.1 for trying the
// launcher out by hand (scripts/demo) and for driving it from outside. It
// publishes a demo snapshot, prints its base URL on standard output and
// serves until it gets SIGINT or SIGTERM.
//
//   ostrel-demo-service [--folder DIR] [--settings FILE] [--url-file FILE]
//                       [--publish VERSION|installed|next] [options]
//
// --folder DIR        where the archives it serves are written (default: a
//                     new folder in the temporary folder)
// --settings FILE     the launcher's settings.json: api_base_url is pointed at
//                     this service, everything else in it is kept
// --url-file FILE     also write the base URL into FILE once serving
// --publish WHAT      the snapshot version to publish: a version text,
//                     "installed" (the settings' installed_version, so the
//                     launcher finds itself up to date) or "next" (one more
//                     than the installed version, so it offers an update);
//                     without a recorded version both give the first demo
//                     version, 6.0.0-snapshot41
// --padding BYTES     add a filler file of that size to the archive
// --trickle BYTES/MS  serve archives in chunks of BYTES every MS milliseconds
// --fail-answer STATUS   the release request answers STATUS
// --fail-first N      the first N release requests answer 503, later ones work
// --stall-answer      the release request sends its head and then nothing
// --wrong-digests     every digest names other bytes
// --fail-digests STATUS  every digest URL answers STATUS
// --fail-primary STATUS  archive URLs answer STATUS (the mirror still serves)
// --fail-mirror STATUS   mirror URLs answer STATUS too
// --no-lengths        archives are sent without a Content-Length

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/demo_product.h"
#include "support/files.h"
#include "support/release_service.h"

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr const char* kFirstVersion = "6.0.0-snapshot41";

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "ostrel-demo-service: %s\n(see the comment at the top of demo_service_main.cpp)\n",
                 problem.c_str());
    std::exit(2);
}

int to_int(const std::string& flag, const std::string& text) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0) return value;
    } catch (const std::exception&) {
    }
    usage(flag + " needs a number, not \"" + text + "\"");
}

// The version after `version`: its trailing number plus one ("...41" gives
// "...42"); a version without one gets "-1" appended.
std::string next_version(const std::string& version) {
    std::size_t digits = version.size();
    while (digits > 0 && version[digits - 1] >= '0' && version[digits - 1] <= '9') --digits;
    if (digits == version.size()) return version + "-1";
    return version.substr(0, digits) + std::to_string(std::stoull(version.substr(digits)) + 1);
}

void write_file_atomically(const fs::path& path, const std::string& text) {
    const fs::path partial = path.string() + ".partial";
    write_file(partial, text);
    fs::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<fs::path> folder, settings_file, url_file;
    std::string publish = "installed";
    std::size_t padding = 0, trickle_bytes = 0;
    int trickle_ms = 0, fail_first = 0;
    std::optional<int> fail_answer, fail_digests, fail_primary, fail_mirror;
    bool stall = false, wrong_digests = false, no_lengths = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usage(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--folder") folder = value();
        else if (flag == "--settings") settings_file = value();
        else if (flag == "--url-file") url_file = value();
        else if (flag == "--publish") publish = value();
        else if (flag == "--padding") padding = static_cast<std::size_t>(to_int(flag, value()));
        else if (flag == "--trickle") {
            const std::string text = value();
            const auto slash = text.find('/');
            if (slash == std::string::npos) usage("--trickle needs BYTES/MS");
            trickle_bytes = static_cast<std::size_t>(to_int(flag, text.substr(0, slash)));
            trickle_ms = to_int(flag, text.substr(slash + 1));
        } else if (flag == "--fail-answer") fail_answer = to_int(flag, value());
        else if (flag == "--fail-first") fail_first = to_int(flag, value());
        else if (flag == "--stall-answer") stall = true;
        else if (flag == "--wrong-digests") wrong_digests = true;
        else if (flag == "--fail-digests") fail_digests = to_int(flag, value());
        else if (flag == "--fail-primary") fail_primary = to_int(flag, value());
        else if (flag == "--fail-mirror") fail_mirror = to_int(flag, value());
        else if (flag == "--no-lengths") no_lengths = true;
        else usage("unknown argument \"" + flag + "\"");
    }

    // Block the stop signals before any serving thread starts, so that only
    // sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (!folder) {
        std::string pattern = (fs::temp_directory_path() / "ostrel-demo-service-XXXXXX").string();
        if (!mkdtemp(pattern.data())) usage("cannot create a folder in the temporary folder");
        folder = pattern;
    }
    fs::create_directories(*folder);
    ReleaseService service(*folder);

    Config config;
    if (settings_file) config = load_config(*settings_file);
    const std::string installed = config.installed_version.value_or("");
    std::string version = publish;
    if (publish == "installed") version = installed.empty() ? kFirstVersion : installed;
    else if (publish == "next") version = installed.empty() ? kFirstVersion : next_version(installed);

    const std::string archive = demo_archive_name(version);
    write_file(*folder / archive, demo_product_archive(version, padding));
    service.publish_snapshot(version, archive);

    if (fail_answer) service.fail_answer_with_status(*fail_answer);
    if (stall) service.stall_answer();
    if (wrong_digests) service.publish_wrong_digests();
    if (fail_digests) service.fail_digests_with_status(*fail_digests);
    if (fail_primary) service.fail_primary_downloads(*fail_primary);
    if (fail_mirror) service.fail_mirror_downloads(*fail_mirror);
    if (trickle_bytes > 0) service.trickle_downloads(trickle_bytes, std::chrono::milliseconds(trickle_ms));
    if (no_lengths) service.declare_no_lengths();
    if (fail_first > 0 && !fail_answer && !stall) {
        auto remaining = std::make_shared<std::atomic<int>>(fail_first);
        service.server().route("/api/snapshots/latest", [&service, remaining](const Request&, ResponseWriter& out) {
            if (remaining->fetch_sub(1) > 0) {
                out.send_reply(Reply::text("service trouble", 503));
                return;
            }
            out.send_reply(Reply::text(service.answer_json()).with_header("Content-Type", "application/json"));
        });
    }

    if (settings_file) {
        config.api_base_url = service.base_url();
        if (const Status written = write_config(config, *settings_file); !written) {
            std::fprintf(stderr, "ostrel-demo-service: cannot write %s: %s\n", settings_file->c_str(),
                         written.error().c_str());
            return 1;
        }
    }
    std::cout << service.base_url() << std::endl;
    std::fprintf(stderr, "ostrel-demo-service: publishing Ostrel %s from %s\n", version.c_str(), folder->c_str());
    if (url_file) write_file_atomically(*url_file, service.base_url() + "\n");

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
