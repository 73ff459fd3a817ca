// The real jobs and the real product start, kept apart so that only the
// program itself links the workers; tests hand in their own JobStarter.

#include <thread>
#include <utility>

#include "gui/create_app.h"
#include "install/install_job.h"
#include "install/launch_instance.h"
#include "update_check/update_check.h"

namespace ostrel::gui {

JobStarter JobStarter::defaults() {
    // The threads are never joined: the window does not wait for a job, and
    // the end of the process ends whatever still runs.
    JobStarter jobs;
    jobs.update_check = [](WorkerSender sender, Config config, RepaintHandlePtr repaint, CancelFlag cancel) {
        std::thread([sender = std::move(sender), config = std::move(config), repaint = std::move(repaint),
                     cancel = std::move(cancel)]() mutable {
            update_check_worker(std::move(sender), std::move(config), std::move(repaint), std::move(cancel));
        }).detach();
    };
    jobs.install = [](WorkerSender sender, ReleaseInfo release, RepaintHandlePtr repaint, CancelFlag cancel) {
        std::thread(install_worker, std::move(sender), std::move(release), std::move(repaint), std::move(cancel))
            .detach();
    };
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
