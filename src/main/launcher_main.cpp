#include "main/launcher_main.h"

#include <cstdio>
#include <system_error>

#include "assets/assets.h"
#include "digest/verify_sha256.h"
#include "gui/create_app.h"
#include "gui/png_image.h"
#include "install/install_job.h"
#include "main/command_line.h"
#include "paths/paths.h"
#include "platform/file.h"
#include "platform/leftovers.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "self_update/self_update_job.h"
#include "self_update/self_update_mode.h"

namespace ostrel {

namespace {

// A staging folder lies in the system's temporary folder or in the data
// folder's private one, and is gone after a reboot: another user may since
// have made a folder or link at its name. A recorded path goes only when it
// lies below one of those folders, reached through folders of the user's
// own; otherwise it stays where it is.
void remove_recorded_staged_path(const std::filesystem::path& staged) {
    for (const std::filesystem::path& base : {private_temp_dir(), platform::temp_dir()}) {
        const std::filesystem::path below = staged.lexically_relative(base);
        if (!below.empty() && *below.begin() != "..") {
            (void)platform::remove_own_tree(base, below);
            return;
        }
    }
}

}  // namespace

void clear_pending_launcher_update(Config& config) {
    if (!config.pending_launcher_update) return;
    const PendingLauncherUpdate pending = std::move(*config.pending_launcher_update);
    config.pending_launcher_update.reset();
    // Saved first: should the check below be slow or killed, the next start
    // does not begin it again.
    (void)save_config(config);

    // Only a file that no one but the user can change is read, reached
    // without following another user's link: after a reboot someone else
    // may have put a link to a huge file of theirs at the recorded name.
    bool keep = false;
    if (Result<platform::ReadStream> staged = platform::open_controlled_file(pending.staged_path)) {
        keep = verify_sha256(pending.staged_path, pending.sha256, std::move(staged)).ok();
    } else {
        std::error_code error;
        keep = std::filesystem::symlink_status(pending.staged_path, error).type() == std::filesystem::file_type::directory;
    }
    if (!keep) remove_recorded_staged_path(pending.staged_path);
}

namespace {

// The places of this run: the settings file of the data folder, the
// temporary folder and the data folder's private one, and the running
// executable; the two in the data folder only when it may be used.
LeftoverPlaces current_leftover_places(bool data_folder_trusted) {
    if (!data_folder_trusted) return LeftoverPlaces{{}, {platform::temp_dir()}, platform::current_executable_path(), {}};
    return LeftoverPlaces{settings_path(), {platform::temp_dir(), private_temp_dir()},
                          platform::current_executable_path(), snapshot_dir().parent_path()};
}

}  // namespace

StartUp start_up() {
    // Decided once, before anything in the data folder is read or removed: a
    // folder that another user can change may hold a settings file of theirs
    // naming a file of the user's to delete, or be swapped for a link.
    StartUp start{Config{}, check_data_folders()};
    remove_leftovers(current_leftover_places(start.data_folder.ok()));
    if (!start.data_folder) return start;
    start.config = load_config(settings_path());
    clear_pending_launcher_update(start.config);
    return start;
}

void remove_leftovers(const LeftoverPlaces& places) {
    platform::remove_leftovers_beside(places.settings_file);
    for (const std::filesystem::path& folder : places.archive_folders) remove_leftover_archives(folder);
    if (!places.launcher.empty() && places.launcher.has_parent_path()) {
        remove_leftover_write_probes(places.launcher.parent_path());
        platform::remove_leftovers_beside(places.launcher);
    }
    if (!places.instances_folder.empty()) remove_leftover_swap_files(places.instances_folder);
}

gui::WindowOptions launcher_window_options(bool mockup) {
    const gui::WindowSize size{520, mockup ? 464.0f : 420.0f};
    gui::WindowOptions options;
    options.title = "Ostrel Launcher";
    options.inner_size = size;
    options.min_inner_size = size;
    options.max_inner_size = size;
    options.resizable = false;

    Result<gui::RgbaImage> icon = gui::decode_png_rgba(assets::window_icon_png());
    if (icon) {
        options.icon = std::move(icon).value();
    } else {
        std::fprintf(stderr, "Failed to decode window icon: %s\n", icon.error().c_str());
    }
    return options;
}

int launcher_main(const std::vector<std::string>& arguments) {
    if (auto request = find_self_update_request(arguments)) {
        run_self_update(request->target, request->staging, request->parent, request->relaunch_arguments);
    }
    const bool imagej_mode = choose_imagej_mode(arguments);
    const bool mockup = has_mockup_switch(arguments);

    StartUp start = start_up();

    const gui::WindowOptions options = launcher_window_options(mockup);
    // Whatever the toolkit answers, a closed window ends the launcher normally.
    (void)gui::run_native(options.title, options,
                          [start = std::move(start), imagej_mode, mockup](gui::FrameContext& ctx) mutable {
                              return gui::create_app(ctx, std::move(start.config), imagej_mode, mockup,
                                                     start.data_folder);
                          });
    return 0;
}

}  // namespace ostrel
