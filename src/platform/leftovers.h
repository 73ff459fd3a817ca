#pragma once
// Files that only this program makes, for the current user, and that a run
// killed half-way leaves behind: they are removed at the next start and
// before another of their kind is made. The code that makes each kind of
// file names its form; this is how such files are found and removed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::platform {

// How long a file that the program writes in one go (a settings save, a
// probe, a copy) goes without a write before it counts as left behind: a
// running program writes each of them within moments.
inline constexpr std::chrono::minutes kLeftoverAge{1};

// Removes from `folder` each entry whose name `is_leftover` accepts and that
// is a regular file of the current user's own, last written at least
// `min_age` ago, unless a running launcher holds it (OutputFile::hold,
// file.h). A link is never followed (it stays, and so does what it names),
// and folders and other users' files stay. A folder that cannot be read,
// and an entry that cannot be opened or removed, are passed over in silence.
void remove_own_leftovers(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& is_leftover,
                          std::chrono::nanoseconds min_age);

// The name of the new file that write_file_atomically and replace_file make
// beside a file named `target_name` before they rename it over that file:
// "." + `target_name` + "." + `random` and `counter` in lower-case hex.
std::string new_file_name_beside(std::string_view target_name, std::uint64_t random, std::uint16_t counter);

// True when `name` has the form of new_file_name_beside for `target_name`.
bool is_new_file_name_beside(std::string_view name, std::string_view target_name);

// Removes the new files that an interrupted write_file_atomically or
// replace_file left beside `target`, once they are kLeftoverAge old.
void remove_leftovers_beside(const std::filesystem::path& target);

}  // namespace ostrel::platform
