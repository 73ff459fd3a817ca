/*
 * Serves the tests' fake release API and its downloads over the tests' HTTP server. The
 * constructor routes the API path and the /files/ and /mirror/ prefixes to handlers. The handlers
 * run on the server's side while the test thread flips switches, so all state sits behind mutex_.
 * A handler copies what it needs under the lock and releases it before any slow or blocking send.
 * The API answer is chosen in this order: stall, then forced status, then raw body, and otherwise
 * JSON built from what was published. File requests go through name checks, then digest handling,
 * then the status switches, and finally a plain, trickled or held body.
 */
#include "support/files.h"
#include "support/release_service.h"

#include <algorithm>

#include "support/zip_writer.h"

namespace ostrel::test {

namespace fs = std::filesystem;

namespace {

// Escapes only quotes and backslashes, which is enough for the names and versions the tests use.
// For example a"b becomes "a\"b".
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

ReleaseService::ReleaseService(fs::path folder) : folder_(std::move(folder)) {
    server_.route("/api/snapshots/latest", [this](const Request&, ResponseWriter& out) {
        std::unique_lock lock(mutex_);
        if (stall_answer_) {
            // Unlocked before the wait, so switches and other requests are not blocked while this
            // connection hangs.
            lock.unlock();
            // Declares 1000 bytes but sends only the 8 bytes of {"data":, so the client keeps
            // waiting for a body that never completes.
            out.send_head(200, {{"Content-Type", "application/json"}, {"Content-Length", "1000"}});
            out.send_body("{\"data\":");
            out.wait_until_closed();
            return;
        }
        if (answer_status_) {
            out.send_reply(Reply::text("service trouble", *answer_status_));
            return;
        }
        // The body is copied and the lock released first, because answer_json takes mutex_ itself
        // and std::mutex is not recursive.
        std::optional<std::string> body = answer_body_;
        lock.unlock();
        out.send_reply(Reply::text(body ? *body : answer_json()).with_header("Content-Type", "application/json"));
    });
    server_.route_prefix("/files/", [this](const Request& request, ResponseWriter& out) { serve_file(request, out, false); });
    server_.route_prefix("/mirror/", [this](const Request& request, ResponseWriter& out) { serve_file(request, out, true); });
}

void ReleaseService::serve_file(const Request& request, ResponseWriter& out, bool mirror) {
    std::unique_lock lock(mutex_);
    // Strips the route prefix; /files/a.zip gives a.zip.
    std::string name = request.path.substr(mirror ? std::string("/mirror/").size() : std::string("/files/").size());
    const bool digest = name.ends_with(".sha256");
    // a.zip.sha256 becomes a.zip, and that file's digest is served.
    if (digest) name.resize(name.size() - std::string(".sha256").size());
    const fs::path file = folder_ / name;
    // Refusing any '/' keeps requests to files directly in the folder.
    if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(file)) {
        out.send_reply(Reply::status_only(404));
        return;
    }
    // Digests ignore the primary and mirror switches and are served the same under both prefixes.
    if (digest) {
        if (digest_status_) {
            out.send_reply(Reply::status_only(*digest_status_));
            return;
        }
        const std::string bytes = read_file(file);
        // Hashing extra bytes keeps the digest well formed but makes it match nothing in the
        // folder.
        out.send_reply(Reply::text(sha256_hex(wrong_digests_ ? bytes + "tampered" : bytes) + "\n"));
        return;
    }
    // Each prefix reads only its own switch, so failing /files/ leaves /mirror/ serving.
    if (auto status = mirror ? mirror_status_ : primary_status_) {
        out.send_reply(Reply::status_only(*status));
        return;
    }
    Reply reply = Reply::text(read_file(file));
    if (no_lengths_) reply.framing(Framing::close_delimited);
    if (trickle_bytes_ > 0) reply.trickle(trickle_bytes_, trickle_interval_);
    // Read while still under the lock; the send below runs unlocked so that release_downloads can
    // take the mutex.
    const bool held = downloads_held_;
    lock.unlock();
    if (held) {
        send_held(reply, out);
        return;
    }
    out.send_reply(reply);
}

void ReleaseService::send_held(const Reply& reply, ResponseWriter& out) {
    // Slow enough that no archive of the tests runs out while held; the
    // last byte waits for the release all the same.
    constexpr std::size_t kDripBytes = 64;
    constexpr std::chrono::milliseconds kDripInterval{10};
    const std::string& body = reply.body;
    HeaderList headers;
    // A close-delimited reply gets no length; trickle settings are not applied on this path.
    if (reply.body_framing == Framing::content_length) headers.emplace_back("Content-Length", std::to_string(body.size()));
    if (!out.send_head(200, headers)) return;
    std::size_t sent = 0;
    while (downloads_held()) {
        // Always holds the last byte back. For a 100-byte body it sends 64, then 35, then nothing
        // while held, so the client never sees the end.
        const std::size_t piece = body.size() > sent + 1 ? std::min(kDripBytes, body.size() - sent - 1) : 0;
        if (piece > 0 && !out.send_body(std::string_view(body).substr(sent, piece))) return;
        sent += piece;
        // Gives up once the writer's wait reports false.
        if (!out.wait(kDripInterval)) return;
    }
    // After the release, whatever is still unsent goes out in one piece.
    out.send_body(std::string_view(body).substr(sent));
}

void ReleaseService::publish_snapshot(const std::string& version, const std::string& archive_name) {
    std::lock_guard lock(mutex_);
    release_.version = version;
    release_.archive = archive_name;
}

void ReleaseService::publish_launcher(const std::string& launcher_version, const std::string& artifact_name) {
    std::lock_guard lock(mutex_);
    release_.launcher_version = launcher_version;
    release_.launcher_artifact = artifact_name;
}

// Takes mutex_, so it must not be called while that lock is held.
std::string ReleaseService::answer_json() const {
    std::lock_guard lock(mutex_);
    const auto download = [&](const std::string& name, const std::string& file) {
        return "{\"os\":\"windows\",\"name\":" + json_string(name) + ",\"url\":" + json_string(url("/files/" + file)) +
               ",\"mirrorUrl\":" + json_string(url("/mirror/" + file)) +
               ",\"sha256Url\":" + json_string(url("/files/" + file + ".sha256")) + "}";
    };
    std::string downloads;
    // Each download entry appears only once it has been published; the launcher entry is joined by
    // a comma when an archive entry comes before it.
    if (release_.archive) downloads += download("Windows 64-bit", *release_.archive);
    if (release_.launcher_artifact) {
        if (!downloads.empty()) downloads += ",";
        downloads += download("Launcher (Windows .zip)", *release_.launcher_artifact);
    }
    std::string data = "{\"version\":" + json_string(release_.version) +
                       ",\"release-date\":\"2026-12-01\",\"summary\":\"Latest snapshot\",\"downloads\":[" + downloads +
                       "]";
    // launcherVersion is left out until publish_launcher has been called.
    if (release_.launcher_version) data += ",\"launcherVersion\":" + json_string(*release_.launcher_version);
    data += ",\"changelogUrl\":" + json_string(url("/changelog")) + "}";
    return "{\"id\":\"latest\",\"lastModified\":\"2026-12-01T00:00:00Z\",\"data\":" + data + "}";
}

void ReleaseService::fail_answer_with_status(int status) { std::lock_guard lock(mutex_); answer_status_ = status; }
void ReleaseService::answer_with_body(std::string raw_body) { std::lock_guard lock(mutex_); answer_body_ = std::move(raw_body); }
void ReleaseService::stall_answer() { std::lock_guard lock(mutex_); stall_answer_ = true; }
void ReleaseService::publish_wrong_digests() { std::lock_guard lock(mutex_); wrong_digests_ = true; }
void ReleaseService::fail_digests_with_status(int status) { std::lock_guard lock(mutex_); digest_status_ = status; }
void ReleaseService::fail_primary_downloads(int status) { std::lock_guard lock(mutex_); primary_status_ = status; }
void ReleaseService::fail_mirror_downloads(int status) { std::lock_guard lock(mutex_); mirror_status_ = status; }
void ReleaseService::trickle_downloads(std::size_t bytes, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    trickle_bytes_ = bytes;
    trickle_interval_ = interval;
}
void ReleaseService::declare_no_lengths() { std::lock_guard lock(mutex_); no_lengths_ = true; }
// A held download already under way notices the release at its next check, about 10 ms later.
void ReleaseService::hold_downloads() { std::lock_guard lock(mutex_); downloads_held_ = true; }
void ReleaseService::release_downloads() { std::lock_guard lock(mutex_); downloads_held_ = false; }
bool ReleaseService::downloads_held() const { std::lock_guard lock(mutex_); return downloads_held_; }

}  // namespace ostrel::test
