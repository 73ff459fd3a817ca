#pragma once
// The program's entry: the command line, the start-up sequence before the
// window, and the hand-over to the window or to the self-update mode. It may
// use every module below it.

#include <filesystem>
#include <string>
#include <vector>

#include "gui/window_shell.h"
#include "settings/settings.h"
#include "util/result.h"

namespace ostrel {

// Takes a recorded pending launcher update out of `config` and saves the
// settings, then looks at the staged path. Only a regular file that the user
// alone controls (platform::open_controlled_file) is checked, and it stays
// when it passes its digest check; a folder (no link followed) stays too.
// Anything else is deleted where it is the user's own. Nothing is installed
// or started.
void clear_pending_launcher_update(Config& config);

// What the window starts with.
struct StartUp {
    Config config;       // the settings, with a pending launcher update taken out
    Status data_folder;  // an error when the data folder may not be used at all
};

// The start-up sequence before the window: the data folder is checked first;
// only when it passes are its leftovers removed, the settings read and a
// pending launcher update re-checked. Otherwise the settings are the
// defaults and nothing in the data folder is read, removed or written.
StartUp start_up();

// Where runs that were killed half-way may have left files of the program's
// own making.
struct LeftoverPlaces {
    std::filesystem::path settings_file;   // unfinished saves beside it; empty: none
    std::vector<std::filesystem::path> archive_folders;  // snapshot archives
    std::filesystem::path launcher;        // write probes and unfinished copies beside it; empty: unknown
    std::filesystem::path instances_folder;  // unfinished swap records, backups set aside; empty: none
};

// Removes the current user's own leftovers from those places, each once no
// running launcher can still be writing it; nothing that is not one of the
// program's own names, no link and no other user's file is touched. Old
// self-update staging folders are left alone.
void remove_leftovers(const LeftoverPlaces& places);

// The launcher window's options: fixed 520 by 420 points, 520 by 464 with the
// mock-up panel.
gui::WindowOptions launcher_window_options(bool mockup);

// The program: either the self-update mode, which never returns, or the
// start-up sequence and the window. Returns the process's exit code.
int launcher_main(const std::vector<std::string>& arguments);

}  // namespace ostrel
