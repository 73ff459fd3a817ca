#pragma once
// Who may change what the launcher keeps on disk. The data folder and the
// folders in it hold the product the launcher starts, so they must be the
// user's alone; the system's temporary folder may be shared with every user,
// and a file the launcher will run or trust may lie there only when no other
// user can swap the entries of that folder.
//
// One walk decides whether the user controls a path, and every caller asks
// it. The path is walked from the root one name at a time (a relative path
// from the working folder), each entry looked at in the folder before it and
// never through a link, so that what is judged is what is used:
// - every folder on the way must be the user's or the administrator's, and
//   writable by others only with the sticky bit (no one can then rename the
//   user's entries in it);
// - a symbolic link met on the way, at any depth, must be the user's or the
//   administrator's (its folder has passed already); its target is then
//   walked the same way, at most 40 links in all;
// - the entry reached must be as the caller's PathUse asks.
// An entry is writable by others when the others' write bit is set, or the
// group's and the group is not the owner's alone. A group is the owner's
// alone when it is the owner's primary group, bears the owner's user name
// and lists no member but the owner, as systems that give each user a group
// of their own and umask 002 make every folder and file. An entry with an
// extended access control list (named users or groups) is writable by those
// it names whenever its mode shows group write, whatever its group.

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "util/result.h"

namespace ostrel::platform {

// What the entry a path leads to must be.
enum class PathUse {
    // A folder in which the launcher makes entries of its own, such as the
    // system's temporary folder: the same rule as for every folder on the way.
    folder_for_entries,
    // An entry of the user's own that no one else may write, sticky or not:
    // the data folder and the folders in it.
    private_entry,
};

// The answer of the walk.
struct PathControl {
    enum class Verdict {
        controlled,  // no one but the user can change the path or what it leads to
        missing,     // a name on the way does not exist; what exists above it is the user's to control
        foreign,     // `entry` is the first entry on the way that another user could change
        not_made,    // making the folder `entry` failed with the system's error text `error`
    };
    Verdict verdict = Verdict::controlled;
    std::filesystem::path entry;
    std::string error;
};

// Walks `path` and judges it; nothing is made or changed. An entry that
// cannot be looked at counts as foreign.
PathControl control_of(const std::filesystem::path& path, PathUse use);

// The same walk, making each missing folder on the way, `path` included, in
// the folder just judged, for the user alone (mode 0700 whatever the umask).
// A folder made is judged like any other; a name that someone else took in
// the meantime is judged as it stands, never taken as made.
PathControl make_controlled_folders(const std::filesystem::path& path, PathUse use);

// Opens the regular file at `path` for reading when the user alone controls
// it: its folder passes the walk (PathUse::folder_for_entries), and the file
// itself, never a link, is the user's own and writable by no one else. What
// is read is the file that was judged. On failure: folder_not_private_text
// for the folder, the texts of own_file_identity (file.h), or the system's
// error text.
Result<ReadStream> open_controlled_file(const std::filesystem::path& path);

// Moves `from` over `to` as replace_file (platform.h) does, when `from` is
// the very file this process runs as: its folder must be the user's alone
// (PathUse::private_entry), and the entry at `from` must be the file the
// process was started from, looked at in that folder just before the move,
// which goes through that folder too. Otherwise nothing moves. On failure:
// kFileReplacedText, folder_not_private_text for the folder, or the
// system's error text.
Status replace_file_with_running_program(const std::filesystem::path& from, const std::filesystem::path& to);

// "Folder {} is not private to this user": the text of a folder that fails
// the walk, filled with the entry that another user could change.
std::string folder_not_private_text(const std::filesystem::path& entry);

// True when nothing stands at `path`, or a regular file of the current
// user's own that no running launcher holds (is_held, file.h): a name that
// OutputFile::create_new_private can take. A link at the name is not
// followed and counts as taken.
bool name_is_free_for_user(const std::filesystem::path& path);

// Creates the folder at `path` for the current user alone (mode 0700 here)
// when nothing stands there; something already there is left as it is, for
// the caller to judge. On failure: the system's error text.
Status create_private_directory_if_missing(const std::filesystem::path& path);

}  // namespace ostrel::platform
