#pragma once
// Who may change what the launcher keeps on disk. The data folder and the
// folders in it hold the product the launcher starts, so they must be the
// user's alone; the system's temporary folder may be shared with every user,
// and a file the launcher will run or trust may lie there only when no other
// user can swap the entries of that folder.

#include <filesystem>

#include "util/result.h"

namespace ostrel::platform {

enum class Privacy {
    missing,          // nothing stands at the path
    private_to_user,  // the current user's own, and neither group nor others may write it
    not_private,      // anything else, also an entry that cannot be looked at
};

// Judges what stands at `path`. A symbolic link there counts only when it is
// the user's own or the administrator's (no one else can then point it
// elsewhere), and then what it names is judged; another user's link is not
// private, whatever it names.
Privacy privacy_of(const std::filesystem::path& path);

// True when a user other than the current one may remove or rename entries
// of the folder at `folder` (links followed): the folder belongs to another
// user (not the administrator), or its group or others may write it and its
// sticky bit is not set. A folder that cannot be looked at counts as shared;
// one that does not exist yet does not, since the launcher makes it itself.
bool others_may_swap_entries(const std::filesystem::path& folder);

// True when nothing stands at `path`, or a regular file of the current
// user's own: a name that OutputFile::create_new_private can take. A link
// at the name is not followed and counts as taken.
bool name_is_free_for_user(const std::filesystem::path& path);

// Creates the folder at `path` for the current user alone (mode 0700 here)
// when nothing stands there; something already there is left as it is, for
// the caller to judge with privacy_of. On failure: the system's error text.
Status create_private_directory_if_missing(const std::filesystem::path& path);

}  // namespace ostrel::platform
