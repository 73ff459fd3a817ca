/*
 * Fetches one URL into a newly created private file, streaming the body through one heap buffer
 * and posting throttled progress to the window. It builds an HTTP client with the caller's
 * time-out and low-speed limit, sends a GET that can be cancelled while the head is awaited, and
 * checks the status. It then creates the parent folders and the file, locks it, and loops reading
 * and writing until the body ends. A cancel removes the file; a read or write failure leaves it,
 * and can hand it, still locked, to the caller through `left`.
 */
#include "download/download.h"

#include <memory>
#include <system_error>

#include "download/speed_window.h"
#include "http/http_client.h"
#include "messages/post_to_gui.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

}  // namespace

Result<DownloadResult> download_file(const std::string& url, const std::filesystem::path& destination,
                                     const WorkerSender& sender, RepaintHandle& repaint, const CancelFlag& cancel,
                                     const DownloadOptions& options, std::optional<DownloadResult>* left) {
    // Tests pass a clock of their own; otherwise steady_clock::now drives both the throttle and
    // the rate.
    const DownloadClock clock = options.clock ? options.clock : DownloadClock(&Clock::now);

    http::ClientOptions client_options;
    client_options.low_speed = http::LowSpeedLimit{options.low_speed_bytes_per_second, options.low_speed_window};
    auto client = http::Client::create(options.timeout, std::move(client_options));
    if (!client) return Error{concat({"Failed to create HTTP client: ", client.error().display()})};

    // A cancel counts while the server keeps the response head waiting too.
    auto sent = client.value().get(url, [&] { return is_cancelled(cancel); }, options.wake_interval);
    if (!sent) {
        // Any failed request after a cancel is reported as a cancel, whatever the client's error
        // was.
        if (is_cancelled(cancel)) return Error{"Download cancelled"};
        return Error{concat({"Failed to download from ", url, ": ", sent.error().display()})};
    }
    http::Response& response = sent.value();
    if (!response.status().is_success())
        return Error{concat({"Download from ", url, " returned HTTP ", response.status().text()})};

    // Zero when the server sends no length; each progress message then carries a total of 0.
    const std::uint64_t total = response.content_length().value_or(0);

    const std::filesystem::path parent = destination.parent_path();
    // A bare file name has no parent, so no folder is created for it.
    if (!parent.empty()) {
        if (Status made = platform::create_private_directories(parent); !made)
            return Error{concat({"Failed to create directory ", parent.string(), ": ", made.error()})};
    }

    auto created = platform::OutputFile::create_new_private(destination);
    if (!created) return Error{concat({"Failed to create file ", destination.string(), ": ", created.error()})};
    platform::OutputFile& file = created.value();
    Result<platform::FileLock> hold = file.hold();
    if (!hold) return Error{concat({"Failed to lock ", destination.string(), ": ", hold.error()})};
    std::uint64_t downloaded = 0;
    // What a failure leaves at the destination, for the caller to remove.
    const auto leave = [&](std::string message) -> Result<DownloadResult> {
        // The lock is moved out here, so leave is used only on paths that return right after it.
        if (left != nullptr) *left = DownloadResult{destination, downloaded, file.identity(), std::move(hold).value()};
        return Error{std::move(message)};
    };

    const auto buffer = std::make_unique<char[]>(kDownloadBufferSize);
    SpeedWindow window;
    const Clock::time_point start = clock();
    // Stays false until the first report, so the first chunk is reported at once, whatever the
    // interval.
    bool reported = false;
    Clock::time_point last_report{};
    std::uint64_t reported_bytes = 0;

    auto report = [&](Clock::time_point now) {
        const double t = std::chrono::duration<double>(now - start).count();
        const double rate = window.update(t, downloaded);
        post_to_gui(sender, repaint, msg::Progress{DownloadProgress{downloaded, total, rate}});
        reported = true;
        last_report = now;
        reported_bytes = downloaded;
    };

    for (;;) {
        // Checked before every read, so a cancel while the server is silent takes effect within
        // one wake interval. The file is closed before it is removed.
        if (is_cancelled(cancel)) {
            (void)file.close();
            platform::remove_own_file(destination, file.identity());
            return Error{"Download cancelled"};
        }
        auto read = response.read_or_wake(buffer.get(), kDownloadBufferSize, options.timeout, options.wake_interval);
        if (!read) return leave(concat({"Failed to read download stream: ", read.error().display()}));
        if (!read.value()) {
            // The server is silent: catch up with what the throttle held back.
            if (downloaded != reported_bytes) {
                const Clock::time_point now = clock();
                if (now - last_report >= kProgressInterval) report(now);
            }
            continue;
        }
        const std::size_t n = *read.value();
        // A read of zero bytes marks the end of the body.
        if (n == 0) break;
        if (auto written = file.write_all(buffer.get(), n); !written)
            return leave(concat({"Failed to write to file: ", written.error()}));
        downloaded += n;
        const Clock::time_point now = clock();
        // Example: chunks at 0, 40 and 120 ms are reported at 0 and 120 ms; the 40 ms chunk waits
        // for a later report.
        if (!reported || now - last_report >= kProgressInterval) report(now);
    }

    // Always reports once more, so the window sees the final byte count even when the last report
    // was less than 100 ms ago.
    report(clock());
    if (auto closed = file.close(); !closed) return leave(concat({"Failed to write to file: ", closed.error()}));
    return DownloadResult{destination, downloaded, file.identity(), std::move(hold).value()};
}

}  // namespace ostrel
