// Reading settings.json on a machine short of memory: an allocation that
// fails gives the defaults like any unreadable file, and never ends the
// launcher. Every allocation of this test program passes through the
// operator new below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "settings/settings.h"
#include "support/files.h"
#include "support/scratch.h"

namespace {

// Set on the test's thread: every allocation of at least this many bytes
// fails, as on a machine whose memory has run out; 0: none fails.
thread_local std::size_t t_fail_from_bytes = 0;

void* allocate(std::size_t size) {
    if (t_fail_from_bytes != 0 && size >= t_fail_from_bytes) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }

namespace ostrel {
namespace {

TEST(SettingsMemory, AReadThatRunsOutOfMemoryGivesTheDefaults) {
    const test::ScratchFolder scratch("ostrel-settings-memory");
    const std::filesystem::path path = scratch / "settings.json";
    // Within the bound, but larger than what may be allocated below.
    const std::string record = "{\"auto_update\": false}";
    test::write_file(path, record + std::string(kMaxSettingsFileBytes - record.size(), ' '));
    Config auto_off;
    auto_off.auto_update = false;
    ASSERT_EQ(load_config(path), auto_off);

    t_fail_from_bytes = 64 * 1024;
    Config loaded;
    loaded.auto_update = false;
    EXPECT_NO_THROW(loaded = load_config(path));
    t_fail_from_bytes = 0;
    EXPECT_EQ(loaded, Config{});
}

}  // namespace
}  // namespace ostrel
