#include "install/launch_instance.h"

#include "platform/platform.h"

namespace ostrel {

Status launch_instance(const std::filesystem::path& instance_dir, bool imagej_mode) {
    const std::filesystem::path executable =
        instance_dir / (imagej_mode ? "ImageJ-win64.exe" : "ostrel-windows-x64-gui.exe");
    std::error_code error;
    if (!std::filesystem::exists(executable, error)) return Error{"Executable not found: " + executable.string()};
    // A snapshot packed on a system without Unix modes unpacks its
    // executable without execute permission. A link is left alone: its
    // target is not the snapshot's to change.
    (void)platform::make_executable(executable);
    if (Status started = platform::start_detached_process(executable, {}); !started) {
        return Error{"Failed to launch " + executable.string() + ": " + started.error()};
    }
    return {};
}

}  // namespace ostrel
