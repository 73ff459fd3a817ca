// The real jobs and the real product start, kept apart so that only the
// program itself links the workers; tests hand in their own JobStarter.

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "gui/create_app.h"
#include "install/install_job.h"
#include "install/launch_instance.h"
#include "messages/post_to_gui.h"
#include "platform/platform.h"
#include "update_check/update_check.h"

namespace ostrel::gui {

namespace {

template <class Payload>
using Worker = void (*)(WorkerSender, Payload, RepaintHandlePtr, CancelFlag);

// A job that runs `worker` on a thread from `start_thread`. A system out of
// threads must not throw out of the frame that starts the job: the job ends
// at once with `failure` and the system's reason, which the window shows
// like any other failure of that job.
template <class Payload>
std::function<void(WorkerSender, Payload, RepaintHandlePtr, CancelFlag)> on_own_thread(
    JobStarter::ThreadStarter start_thread, Worker<Payload> worker, std::string failure) {
    return [start_thread = std::move(start_thread), worker, failure = std::move(failure)](
               WorkerSender sender, Payload payload, RepaintHandlePtr repaint, CancelFlag cancel) {
        try {
            start_thread([worker, sender, payload = std::move(payload), repaint, cancel = std::move(cancel)]() mutable {
                worker(std::move(sender), std::move(payload), std::move(repaint), std::move(cancel));
            });
        } catch (const std::system_error& error) {
            post_to_gui(sender, *repaint, msg::Error{failure + platform::system_error_text(error.code().value())});
        }
    };
}

}  // namespace

JobStarter JobStarter::defaults() {
    // The threads are never joined: the window does not wait for a job, and
    // the end of the process ends whatever still runs.
    return defaults([](std::function<void()> work) { std::thread(std::move(work)).detach(); });
}

JobStarter JobStarter::defaults(ThreadStarter start_thread) {
    JobStarter jobs;
    jobs.update_check = on_own_thread<Config>(
        start_thread,
        [](WorkerSender sender, Config config, RepaintHandlePtr repaint, CancelFlag cancel) {
            update_check_worker(std::move(sender), std::move(config), std::move(repaint), std::move(cancel));
        },
        "Cannot start the update check: ");
    jobs.install = on_own_thread<ReleaseInfo>(start_thread, install_worker,
                                              "Installation failed: cannot start the installation: ");
    jobs.launch = [](const std::filesystem::path& instance_dir, bool imagej_mode) {
        return launch_instance(instance_dir, imagej_mode);
    };
    return jobs;
}

std::unique_ptr<App> create_app(FrameContext& repaint, Config config, bool imagej_mode, bool mockup,
                                const Status& data_folder) {
    return create_launcher_app(repaint, std::move(config), imagej_mode, mockup, JobStarter::defaults(),
                               embedded_images(), data_folder);
}

}  // namespace ostrel::gui
