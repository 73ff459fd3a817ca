#pragma once
// The window's application-creation step: theme, first channel and cancel
// flag, logos and icons, and (outside the mock-up) the first update check.

#include <memory>

#include "gui/launcher_app.h"

namespace ostrel::gui {

// Builds the application object with the given ways of starting jobs and
// of finding the pictures (tests hand in recorders and broken images). When
// `data_folder` is an error, start-up found the data folder unfit for use:
// the window shows only that error and starts no job for the whole run.
std::unique_ptr<LauncherApp> create_launcher_app(FrameContext& ctx, Config config, bool imagej_mode, bool mockup,
                                                 JobStarter jobs, const ImageSource& images = embedded_images(),
                                                 const Status& data_folder = {});

// What the window's AppCreator calls, once, before the first frame: the
// real jobs and the program's own pictures.
std::unique_ptr<App> create_app(FrameContext& ctx, Config config, bool imagej_mode, bool mockup,
                                const Status& data_folder);

}  // namespace ostrel::gui
