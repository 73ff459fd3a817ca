// ostrel-self-update-probe: what a self-update stages in the tests of the
// self-update mode, in place of a launcher that would open a window.
//
// Started with the self-update switches, it runs the launcher's own
// self-update mode, which moves this very program over the target. Started
// any other way, as that mode relaunches the target, it writes its
// arguments, one a line, to the file that OSTREL_PROBE_RECORD names (whole,
// through a rename) and ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "self_update/self_update_mode.h"
#include "support/files.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (auto request = ostrel::find_self_update_request(arguments)) {
        ostrel::run_self_update(request->target, request->staging, request->parent, request->relaunch_arguments);
    }
    const char* record = std::getenv("OSTREL_PROBE_RECORD");
    if (record == nullptr) return 2;
    std::string lines;
    for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument) lines += *argument + "\n";
    const std::filesystem::path written = std::string(record) + ".tmp";
    ostrel::test::write_file(written, lines);
    std::filesystem::rename(written, record);
    return 0;
}
