#include "support/job_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel::test {

namespace fs = std::filesystem;

std::vector<WorkerMsg> drain(WorkerReceiver& receiver) {
    std::vector<WorkerMsg> messages;
    while (auto message = receiver.try_receive()) messages.push_back(std::move(*message));
    return messages;
}

std::vector<WorkerMsg> without_progress(const std::vector<WorkerMsg>& messages) {
    std::vector<WorkerMsg> kept;
    for (const auto& message : messages) {
        if (!std::holds_alternative<msg::Progress>(message)) kept.push_back(message);
    }
    return kept;
}

std::string describe(const std::vector<WorkerMsg>& messages) {
    static const char* const kNames[] = {"Checking", "UpToDate", "Downloading", "Progress", "Installing", "Launch",
                                         "LaunchInstalled", "Error", "Cancelled", "UpdatingLauncher",
                                         "LauncherUpdateFailed", "UpdateAvailable"};
    std::string text;
    for (const auto& message : messages) {
        text += kNames[message.index()];
        std::visit(
            [&](const auto& m) {
                if constexpr (requires { m.version; }) text += "(" + m.version + ")";
                if constexpr (requires { m.message; }) text += "(" + m.message + ")";
            },
            message);
        text += "; ";
    }
    return text;
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    if (!fs::exists(root, error)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            tree[name + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            tree[name] = bytes.str();
        }
    }
    return tree;
}

std::string demo_product_zip(const std::string& version, const std::string& top_folder) {
    const std::string prefix = top_folder.empty() ? "" : top_folder + "/";
    const auto program = [&](const std::string& name) {
        return ZipEntry{prefix + name, "#!/bin/sh\necho " + name + " " + version + "\n", 0100755};
    };
    std::vector<ZipEntry> entries;
    if (!top_folder.empty()) entries.push_back({prefix, "", 040755});
    entries.push_back(program("ostrel-windows-x64-gui.exe"));
    entries.push_back(program("ImageJ-win64.exe"));
    entries.push_back({prefix + "VERSION", version, std::nullopt});
    return make_zip(entries);
}

void JobTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The tests move TMPDIR into their scratch folder; a child process that
    // runs the test again (a death test) must still find the same scratch
    // folder, so its base is remembered for the children.
    if (!std::getenv("OSTREL_TEST_SCRATCH")) setenv("OSTREL_TEST_SCRATCH", fs::temp_directory_path().c_str(), 1);
    root_ = fs::path(std::getenv("OSTREL_TEST_SCRATCH")) /
            ("ostrel-job-" + std::string(info->test_suite_name()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(temp_folder());
    fs::create_directories(served_folder());
    if (const char* xdg = std::getenv("XDG_DATA_HOME")) had_xdg_ = true, saved_xdg_ = xdg;
    if (const char* tmp = std::getenv("TMPDIR")) had_tmpdir_ = true, saved_tmpdir_ = tmp;
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("TMPDIR", temp_folder().c_str(), 1);
    service_ = std::make_unique<ReleaseService>(served_folder());
    // Fresh for every run, also when a test runs several cases in a row.
    channel_ = make_worker_channel();
    repaint_ = std::make_shared<CountingRepaint>();
    cancel_ = make_cancel_flag();
}

void JobTest::TearDown() {
    service_.reset();
    if (had_xdg_) setenv("XDG_DATA_HOME", saved_xdg_.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    if (had_tmpdir_) setenv("TMPDIR", saved_tmpdir_.c_str(), 1); else unsetenv("TMPDIR");
    fs::remove_all(root_);
}

void JobTest::serve(const std::string& name, const std::string& bytes) {
    std::ofstream(served_folder() / name, std::ios::binary) << bytes;
}

void JobTest::preinstall(const std::map<std::string, std::string>& files) {
    fs::create_directories(instance_folder());
    for (const auto& [name, bytes] : files) {
        fs::create_directories((instance_folder() / name).parent_path());
        std::ofstream(instance_folder() / name, std::ios::binary) << bytes;
    }
}

}  // namespace ostrel::test
