#pragma once
// What the tests of the worker jobs share: a scratch data folder and temp
// folder of its own for each test (TMPDIR and XDG_DATA_HOME point into it
// until the case ends), a worker channel with a repaint counter, and a
// release service serving archives from the scratch folder.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "support/counting_repaint.h"
#include "support/files.h"
#include "support/release_service.h"
#include "support/scratch.h"
#include "support/zip_writer.h"

namespace ostrel::test {
std::string describe(const std::vector<WorkerMsg>& messages);
}  // namespace ostrel::test

namespace ostrel::msg {
// Lets test failures show each message by name and text.
template <class Message>
    requires(!std::is_same_v<Message, WorkerMsg> && std::is_constructible_v<WorkerMsg, const Message&>)
void PrintTo(const Message& message, std::ostream* out) {
    *out << test::describe({WorkerMsg(message)});
}
}  // namespace ostrel::msg

namespace ostrel::test {

// Every message waiting in the channel, in order.
std::vector<WorkerMsg> drain(WorkerReceiver& receiver);
// The same without the Progress messages, whose number depends on timing.
std::vector<WorkerMsg> without_progress(const std::vector<WorkerMsg>& messages);
// A readable form of a message list, for failure output.
std::string describe(const std::vector<WorkerMsg>& messages);

// Every file and folder below `root` with its content: two trees that hold
// the same give the same map.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

// A small product for both launch modes: each executable records that it ran.
std::string demo_product_zip(const std::string& version, const std::string& top_folder = "");

class JobTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path data_folder() const { return root_ / "data" / "OstrelLauncher"; }
    std::filesystem::path instance_folder() const { return data_folder() / "instances" / "snapshot"; }
    std::filesystem::path temp_folder() const { return root_ / "tmp"; }
    std::filesystem::path served_folder() const { return root_ / "served"; }
    // Writes a file the release service will serve.
    void serve(const std::string& name, const std::string& bytes);
    // Installs `zip` contents into the instance folder as an earlier run would.
    void preinstall(const std::map<std::string, std::string>& files);

    std::filesystem::path root_;
    std::unique_ptr<ReleaseService> service_;
    WorkerChannel channel_ = make_worker_channel();
    std::shared_ptr<CountingRepaint> repaint_ = std::make_shared<CountingRepaint>();
    CancelFlag cancel_ = make_cancel_flag();

private:
    std::unique_ptr<ScratchFolder> scratch_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace ostrel::test
