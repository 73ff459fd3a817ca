#include "update_check/update_check.h"

#include "http/http_client.h"
#include "install/install_job.h"
#include "messages/post_to_gui.h"
#include "paths/paths.h"
#include "release/release_answer.h"
#include "self_update/self_update_job.h"

namespace ostrel {

namespace {

std::string release_request_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/snapshots/latest";
}

// Asks the release service for the latest release; the failure text names
// what went wrong in the words the window shows.
Result<ReleaseData> fetch_latest_release(const std::string& url, const UpdateCheckTimeouts& timeouts) {
    auto client = http::Client::create(timeouts.head);
    if (!client) return Error{"Failed to create HTTP client: " + std::string(client.error().display())};
    auto response = client.value().get(url);
    if (!response) return Error{"Failed to reach " + url + ": " + std::string(response.error().display())};
    const http::StatusCode status = response.value().status();
    if (!status.is_success()) return Error{"API returned HTTP " + status.text()};
    auto answer = read_api_response(std::move(response).value(), timeouts.body);
    if (!answer) return Error{"Failed to parse API response: " + std::string(answer.error().display())};
    if (!answer.value().data) return Error{"API response missing 'data' field"};
    return std::move(*answer.value().data);
}

}  // namespace

http::HttpResult<ApiResponse> read_api_response(http::Response response, std::chrono::milliseconds within) {
    auto body = response.read_all(within);
    if (!body) return body.error();
    Result<ApiResponse> answer = parse_api_response(body.value());
    if (!answer) return http::HttpError::body_decoding(answer.error());
    return std::move(answer).value();
}

void update_check_worker(WorkerSender sender, Config config, RepaintHandlePtr repaint, CancelFlag cancel,
                         const UpdateCheckTimeouts& timeouts) {
    // A data folder that another user made, or can write to, may hold a
    // product of theirs: nothing is started, installed or restored from it.
    if (Status private_folders = check_data_folders(); !private_folders) {
        post_to_gui(sender, *repaint, msg::Error{private_folders.error()});
        return;
    }
    // Before the offline path or the decision looks for the instance.
    restore_interrupted_swap();
    post_to_gui(sender, *repaint, msg::Checking{});

    Result<ReleaseData> latest = fetch_latest_release(release_request_url(config.api_base_url), timeouts);
    if (!latest) {
        // The offline path: the product that is there starts without a word
        // about the failure; with nothing installed the user has to know.
        if (snapshot_installed()) {
            post_to_gui(sender, *repaint, msg::LaunchInstalled{config.installed_version.value_or("unknown")});
        } else {
            post_to_gui(sender, *repaint,
                        msg::Error{"Cannot connect to server (" + latest.error() +
                                   "). No Ostrel snapshot is installed.\n\nPlease check your internet connection "
                                   "and try again."});
        }
        return;
    }
    const ReleaseInfo release = to_release_info(latest.value());

    try_self_update(release, cancel, config, sender, *repaint);

    if (!snapshot_installed()) {
        install_snapshot(sender, *repaint, release, cancel);
    } else if (config.installed_version == release.version) {
        post_to_gui(sender, *repaint, msg::UpToDate{release.version});
    } else {
        post_to_gui(sender, *repaint, msg::UpdateAvailable{release, config.installed_version.value_or("")});
    }
}

}  // namespace ostrel
