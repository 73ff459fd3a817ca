// The install job's memory: flattening a top folder of many entries holds
// no list of them, and running out of memory ends the install like any
// other failure instead of the launcher. Every allocation of this test
// program passes through the counting operator new below.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "install/install_job.h"
#include "support/files.h"
#include "support/job_fixture.h"

namespace {

std::atomic<long long> g_live_bytes{0};
std::atomic<long long> g_peak_bytes{0};
// Set on the job's thread: the first allocation made once this folder
// exists throws, as one would when memory runs out half way.
thread_local const char* t_fail_once_folder_exists = nullptr;

struct Header {
    std::size_t size;
    std::max_align_t align;
};

void* counted_allocation(std::size_t size) {
    if (t_fail_once_folder_exists != nullptr && ::access(t_fail_once_folder_exists, F_OK) == 0) {
        t_fail_once_folder_exists = nullptr;
        throw std::bad_alloc();
    }
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr) throw std::bad_alloc();
    header->size = size;
    const long long live = g_live_bytes += static_cast<long long>(size);
    long long peak = g_peak_bytes.load();
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
    }
    return header + 1;
}

void counted_free(void* pointer) {
    if (pointer == nullptr) return;
    auto* header = static_cast<Header*>(pointer) - 1;
    g_live_bytes -= static_cast<long long>(header->size);
    std::free(header);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_free(pointer); }
void operator delete[](void* pointer) noexcept { counted_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_free(pointer); }

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallMemory : public JobTest {};

TEST_F(InstallMemory, FlatteningHoldsNoListOfTheEntries) {
    const fs::path temp = root_ / "snapshot-temp";
    const fs::path inner = temp / "Ostrel.app";
    fs::create_directories(inner);
    // Long names, as a product's nested libraries have: a list of them
    // would take several megabytes.
    constexpr int kEntries = 20000;
    const std::string padding(80, 'n');
    for (int i = 0; i < kEntries; ++i) write_file(inner / (padding + std::to_string(i)), "");

    const long long before = g_live_bytes.load();
    g_peak_bytes = before;
    const Status flattened = flatten_single_top_folder(temp);
    const long long peak = g_peak_bytes.load() - before;

    ASSERT_TRUE(flattened.ok()) << flattened.error();
    EXPECT_LT(peak, 256 * 1024) << "bytes held at once while " << kEntries << " entries moved";
    EXPECT_FALSE(fs::exists(inner));
    int moved = 0;
    for (const auto& entry : fs::directory_iterator(temp)) moved += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(moved, kEntries);
}

TEST_F(InstallMemory, RunningOutOfMemoryFailsTheInstallAndLeavesNothingBehind) {
    preinstall({{"VERSION", "installed"}});
    serve("ostrel-Win64.zip", demo_product_zip("new", "Ostrel.app"));
    ReleaseInfo release;
    release.version = "new";
    release.downloads.push_back({"Windows", service_->url("/files/ostrel-Win64.zip"), "windows", std::nullopt,
                                 service_->url("/files/ostrel-Win64.zip.sha256")});

    // Half way through the extraction.
    const std::string unpacking = (data_folder() / "instances" / "snapshot-temp" / "Ostrel.app").string();
    t_fail_once_folder_exists = unpacking.c_str();
    install_snapshot(channel_.sender, *repaint_, release, cancel_, InstallTimeouts{5s, 5s});
    const bool failed_an_allocation = t_fail_once_folder_exists == nullptr;
    t_fail_once_folder_exists = nullptr;

    ASSERT_TRUE(failed_an_allocation);
    const auto messages = without_progress(drain(channel_.receiver));
    const std::vector<WorkerMsg> expected = {msg::Downloading{"new"}, msg::Installing{"new"},
                                             msg::Error{"Installation failed: Out of memory"}};
    EXPECT_EQ(messages, expected) << describe(messages);
    EXPECT_FALSE(fs::exists(data_folder() / "instances" / "snapshot-temp"));
    EXPECT_TRUE(fs::is_empty(temp_folder())) << "the archive is removed";
    EXPECT_EQ(tree_of(instance_folder()), (std::map<std::string, std::string>{{"VERSION", "installed"}}));
}

}  // namespace
}  // namespace ostrel::test
