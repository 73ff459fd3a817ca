#pragma once

#include <filesystem>

#include "util/result.h"

namespace ostrel {

// Starts the installed product from `instance_dir`: "ImageJ-win64.exe" in the
// ImageJ mode, else "ostrel-windows-x64-gui.exe". Detached, no arguments,
// null standard streams, the launcher's own working folder.
Status launch_instance(const std::filesystem::path& instance_dir, bool imagej_mode);

}  // namespace ostrel
