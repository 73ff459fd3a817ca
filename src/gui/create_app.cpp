#include "gui/create_app.h"

#include <utility>

#include "gui/theme.h"

namespace ostrel::gui {

std::unique_ptr<LauncherApp> create_launcher_app(FrameContext& ctx, Config config, bool imagej_mode, bool mockup,
                                                 JobStarter jobs, const ImageSource& images,
                                                 const Status& data_folder) {
    // The first frame is drawn in the right colours and font already.
    apply_theme(ctx, system_is_dark(ctx));

    WorkerChannel channel = make_worker_channel();
    auto app = std::make_unique<LauncherApp>(std::move(channel.receiver), std::move(config), imagej_mode, mockup,
                                             std::move(jobs));

    // Pictures that do not decode are simply not shown.
    app->logo_light = load_logo(ctx, false, images);
    app->logo_dark = load_logo(ctx, true, images);
    app->icons = load_icon_set(ctx, images);

    if (!data_folder) app->refuse_data_folder(data_folder.error());
    // The mock-up starts no job; its sending end goes here, so nothing ever
    // arrives.
    if (!mockup && data_folder) {
        app->jobs.update_check(std::move(channel.sender), app->config, ctx.repaint_handle(), app->cancel);
    }
    return app;
}

}  // namespace ostrel::gui
