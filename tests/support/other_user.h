#pragma once
// A second local user for tests of what the launcher does in a folder that
// other users can write to. The suite runs as root; the helper program
// ostrel-as-user drops to the given uid before it acts, so the files it
// makes belong to that user and the sticky bit applies to it.

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::test {

// The uid of the other user; no account needs to exist for it.
inline constexpr unsigned kOtherUid = 4001;

// True when the tests can act as another user (they run as root).
bool can_act_as_other_user();

// Makes the calling process `uid` for good, with that number as its only
// group: for a death test's child that runs the launcher's own code as the
// second user. False when the system refused.
bool become_user(unsigned uid);

// Gives `path` and everything below it to `uid` (links themselves, never
// what they name), so that code run after become_user finds it its own.
void give_to_user(const std::filesystem::path& path, unsigned uid);

// Runs ostrel-as-user as `uid` with `arguments` (the action and its
// operands); true when the action was done.
bool as_user(unsigned uid, const std::vector<std::string>& arguments);

// A group that has a member besides the current user: the primary group of
// another account in the user database (on Debian, daemon's), not the
// current user's own. A folder or file of that group that the group may
// write is writable by another user.
unsigned group_with_another_member();

// A folder every user may create entries in: mode 1777 (sticky, like /tmp)
// or 0777 (without the sticky bit, so anyone may also rename over or remove
// anyone's entries). Its parents are opened for every user to pass through.
void make_shared_folder(const std::filesystem::path& folder, bool sticky);

}  // namespace ostrel::test
