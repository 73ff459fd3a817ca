#pragma once
// The job that runs at every start and after every Retry: ask the release
// service for the latest snapshot, give the self-update its chance, then
// report up to date, offer the update, or install at once.
// It drives install/ and self_update/, and uses release/, http/, settings/,
// paths/ and messages/.

#include <chrono>

#include "http/http_client.h"
#include "messages/messages.h"
#include "release/release_answer.h"
#include "settings/settings.h"

namespace ostrel {

struct UpdateCheckTimeouts {
    std::chrono::milliseconds head = std::chrono::seconds(10);  // connect and response head
    std::chrono::milliseconds body = std::chrono::seconds(10);  // the whole answer, from the start of its read
};

// Receives the whole body of a successful answer within one deadline counted
// from the start of the read, then reads it as an ApiResponse. A body that
// does not read is the client's body-decoding failure.
http::HttpResult<ApiResponse> read_api_response(http::Response response, std::chrono::milliseconds within);

// The body of the update-check thread. Never returns when a self-update ends
// the process.
void update_check_worker(WorkerSender sender, Config config, RepaintHandlePtr repaint, CancelFlag cancel,
                         const UpdateCheckTimeouts& timeouts = {});

}  // namespace ostrel
