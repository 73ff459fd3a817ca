#pragma once
// A stand-in for the product that the launcher installs and starts: both
// executables of a snapshot are small shell scripts that record each start
// in a runs file next to the launcher's data folder
// ($XDG_DATA_HOME/ostrel-demo-product-runs.log) and, when an X display is
// there, show a small window "Ostrel VERSION is running (demo product)" that
// closes itself after a few seconds. OSTREL_DEMO_PRODUCT_NO_WINDOW=1 in the
// environment (which the launcher hands on to the product) keeps the window
// away, for tests that only look at the record.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::test {

inline constexpr const char* kDemoRunsFileName = "ostrel-demo-product-runs.log";
inline constexpr const char* kGuiExecutable = "ostrel-windows-x64-gui.exe";
inline constexpr const char* kImageJExecutable = "ImageJ-win64.exe";

struct DemoFile {
    std::string name;  // relative to the snapshot folder
    std::string data;
    bool executable = false;
};

// The snapshot's files for `version`. `padding` > 0 adds a filler file of
// that many bytes, so that a slowly served archive takes a while.
std::vector<DemoFile> demo_product_files(const std::string& version, std::size_t padding = 0);

// The snapshot as a release serves it: a zip whose entries lie in one top
// folder, the executables with mode 0755.
std::string demo_product_archive(const std::string& version, std::size_t padding = 0);

// Writes the snapshot's files into `folder`, as an earlier install would have.
void install_demo_product(const std::filesystem::path& folder, const std::string& version);

// The archive file name a release of `version` names: its URL must contain
// "Win64.zip". Characters other than letters, digits, '.' and '-' become '-'.
std::string demo_archive_name(const std::string& version);

// One recorded start of a demo executable.
struct DemoRun {
    std::string program;      // the executable's file name
    std::string version;      // the version the executable belongs to
    std::string arguments;    // how many arguments it was given
    std::string stdin_target; // what its standard streams were connected to
    std::string stdout_target;
    std::string stderr_target;
};

// Every start recorded in `runs_file`, oldest first; empty without the file.
std::vector<DemoRun> read_demo_runs(const std::filesystem::path& runs_file);

}  // namespace ostrel::test
