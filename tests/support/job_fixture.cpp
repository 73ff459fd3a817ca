/*
 * Gives each JobTest case its own scratch root, with XDG_DATA_HOME and TMPDIR pointing into it,
 * and a release service, channel, repaint counter and cancel flag; TearDown undoes this in
 * reverse. A death test's child finds the parent's root through an environment variable. Free
 * helpers drain, filter and print channel messages, map a folder tree and build a demo archive.
 */
#include "support/files.h"
#include "support/job_fixture.h"

#include <cstdlib>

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
        // The index picks the name, so kNames must list WorkerMsg's alternatives in their order.
        text += kNames[message.index()];
        std::visit(
            [&](const auto& m) {
                // Each text member the alternative has is appended, checked at compile time; one
                // at index 1 with version "2.0" reads "UpToDate(2.0); ".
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
            // A trailing slash with no content keeps empty folders in the map and apart from files
            // of the same name.
            tree[name + "/"] = "";
        } else {
            tree[name] = read_file(it->path());
        }
    }
    return tree;
}

std::string demo_product_zip(const std::string& version, const std::string& top_folder) {
    // With top_folder "app" and version "1.0": a directory entry "app/", two scripts such as
    // "app/ImageJ-win64.exe" that echo their name and "1.0", and "app/VERSION" holding "1.0".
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

// Names the scratch folder of the running case for a death test's child,
// which runs the case again up to the statement that ends it and must work
// in, and leave its traces in, the parent's folder.
constexpr const char* kJobRootVariable = "OSTREL_JOB_TEST_ROOT";

void JobTest::SetUp() {
    if (const char* parents = std::getenv(kJobRootVariable)) {
        // A death test's child: start over in the parent's folder, as the
        // parent did.
        root_ = parents;
        remove_tree(root_);
        fs::create_directories(root_);
    } else {
        scratch_ = std::make_unique<ScratchFolder>("ostrel-job");
        root_ = scratch_->path();
        // Kept in env_ so it is restored after the case; a death test's child inherits it from
        // this process.
        env_.push_back(std::make_unique<ScopedEnv>(kJobRootVariable, root_.string()));
    }
    fs::create_directories(temp_folder());
    fs::create_directories(served_folder());
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root_ / "data").string()));
    env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", temp_folder().string()));
    service_ = std::make_unique<ReleaseService>(served_folder());
    channel_ = make_worker_channel();
    repaint_ = std::make_shared<CountingRepaint>();
    cancel_ = make_cancel_flag();
}

void JobTest::TearDown() {
    // Built on the served folder, so it goes while that folder still exists.
    service_.reset();
    // Put back in reverse order what SetUp changed.
    while (!env_.empty()) env_.pop_back();
    // Null in a death test's child, so only the parent removes the scratch folder.
    scratch_.reset();
}

void JobTest::serve(const std::string& name, const std::string& bytes) { write_file(served_folder() / name, bytes); }

void JobTest::preinstall(const std::map<std::string, std::string>& files) {
    fs::create_directories(instance_folder());
    for (const auto& [name, bytes] : files) write_file(instance_folder() / name, bytes);
}

}  // namespace ostrel::test
