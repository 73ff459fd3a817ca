#pragma once
// The contract between the window and the worker jobs: the messages a job
// sends, the channel that carries them, the cancel flag the window sets and
// the repaint handle through which a job wakes the window.
// Jobs post through post_to_gui.h; the window implements RepaintHandle. Uses
// release/ (for the offered release) and util/.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "release/release_info.h"

namespace ostrel {

struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // 0 when the server declared no length
    double bytes_per_sec = 0.0;

    bool operator==(const DownloadProgress&) const = default;
};

namespace msg {
struct Checking { bool operator==(const Checking&) const = default; };
struct UpToDate { std::string version; bool operator==(const UpToDate&) const = default; };
struct Downloading { std::string version; bool operator==(const Downloading&) const = default; };
struct Progress { DownloadProgress progress; bool operator==(const Progress&) const = default; };
struct Installing { std::string version; bool operator==(const Installing&) const = default; };
struct Launch { std::string version; bool operator==(const Launch&) const = default; };
struct LaunchInstalled { std::string version; bool operator==(const LaunchInstalled&) const = default; };
struct Error { std::string message; bool operator==(const Error&) const = default; };
struct Cancelled { bool operator==(const Cancelled&) const = default; };
struct UpdatingLauncher { std::string version; bool operator==(const UpdatingLauncher&) const = default; };
struct LauncherUpdateFailed { std::string message; bool operator==(const LauncherUpdateFailed&) const = default; };
struct UpdateAvailable {
    ReleaseInfo release;
    std::string current_version;  // empty when no version is recorded
    bool operator==(const UpdateAvailable&) const = default;
};
}  // namespace msg

// The variants stand in the order the window and the tests rely on.
using WorkerMsg = std::variant<msg::Checking, msg::UpToDate, msg::Downloading, msg::Progress,
                               msg::Installing, msg::Launch, msg::LaunchInstalled, msg::Error,
                               msg::Cancelled, msg::UpdatingLauncher, msg::LauncherUpdateFailed,
                               msg::UpdateAvailable>;

// Set by the window, read by a job; a new job always gets a new flag.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline bool is_cancelled(const CancelFlag& flag) { return flag->load(std::memory_order_relaxed); }
inline void set_cancelled(const CancelFlag& flag) { flag->store(true, std::memory_order_relaxed); }

// Through this a worker asks the window for a new frame; it does nothing else.
class RepaintHandle {
public:
    virtual ~RepaintHandle() = default;
    virtual void request_repaint() = 0;
};
using RepaintHandlePtr = std::shared_ptr<RepaintHandle>;

namespace detail {
struct ChannelState {
    std::mutex mutex;
    std::deque<WorkerMsg> queue;
    bool receiver_alive = true;
};
}  // namespace detail

// The sending end of an unbounded first-in, first-out channel. Copies share
// the channel; a send never blocks.
class WorkerSender {
public:
    explicit WorkerSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

    // False when the receiving end is gone; the message is then dropped.
    bool send(WorkerMsg message) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(message));
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState> state_;
};

// The one receiving end. Dropping it makes every later send fail silently.
class WorkerReceiver {
public:
    explicit WorkerReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
    WorkerReceiver(WorkerReceiver&&) = default;
    WorkerReceiver& operator=(WorkerReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    WorkerReceiver(const WorkerReceiver&) = delete;
    WorkerReceiver& operator=(const WorkerReceiver&) = delete;
    ~WorkerReceiver() { close(); }

    // The oldest waiting message, without blocking.
    std::optional<WorkerMsg> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        WorkerMsg message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    std::shared_ptr<detail::ChannelState> state_;
};

struct WorkerChannel {
    WorkerSender sender;
    WorkerReceiver receiver;
};

inline WorkerChannel make_worker_channel() {
    auto state = std::make_shared<detail::ChannelState>();
    return WorkerChannel{WorkerSender(state), WorkerReceiver(state)};
}

}  // namespace ostrel
