#pragma once
// Who may change what the launcher keeps on disk. The data folder and the
// folders in it hold the product the launcher starts, so they must be the
// user's alone; the system's temporary folder may be shared with every user,
// and a file the launcher will run or trust may lie there only when no other
// user can swap the entries of that folder.

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace ostrel::platform {

// Throughout, group write counts as write by others unless the group is
// private to the entry's owner: no user but the owner is a member of it,
// neither listed in the group's entry nor by having it as primary group. An
// unknown group is not private. Systems that give each user a group of their
// own and umask 002 make every folder and file so.

enum class Privacy {
    missing,          // nothing stands at the path
    private_to_user,  // the current user's own, and neither group (unless private) nor others may write it
    not_private,      // anything else, also an entry that cannot be looked at
};

// Judges what stands at `path`. A symbolic link there counts only when it is
// the user's own or the administrator's (no one else can then point it
// elsewhere), and then what it names is judged; another user's link is not
// private, whatever it names.
Privacy privacy_of(const std::filesystem::path& path);

// True when a user other than the current one may remove or rename entries
// of the folder at `folder` (links followed): the folder belongs to another
// user (not the administrator), or its group (unless private) or others may
// write it and its sticky bit is not set. A folder that cannot be looked at counts as shared;
// one that does not exist yet does not, since the launcher makes it itself.
bool others_may_swap_entries(const std::filesystem::path& folder);

// The first folder above `path`, from its parent up to the root, in which
// others_may_swap_entries holds: another user could rename `path` aside and
// put an entry of theirs in its place. Both the path as written (made
// absolute) and the path its links lead to are walked. Nothing when every
// such folder is safe.
std::optional<std::filesystem::path> first_shared_parent(const std::filesystem::path& path);

// True when nothing stands at `path`, or a regular file of the current
// user's own: a name that OutputFile::create_new_private can take. A link
// at the name is not followed and counts as taken.
bool name_is_free_for_user(const std::filesystem::path& path);

// Creates the folder at `path` for the current user alone (mode 0700 here)
// when nothing stands there; something already there is left as it is, for
// the caller to judge with privacy_of. On failure: the system's error text.
Status create_private_directory_if_missing(const std::filesystem::path& path);

}  // namespace ostrel::platform
