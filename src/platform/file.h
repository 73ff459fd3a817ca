#pragma once
// Files the launcher writes and reads where other users may plant entries:
// the system's temporary folder is shared by every user here, so a download
// into it must never follow a symbolic link or reuse a file that stands at its
// name, and what is checked and unpacked later must be the file it wrote.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "util/result.h"

namespace ostrel::platform {

// Names one file whatever path leads to it: the same device and inode are the
// same file. A download records the identity of the file it created, so that
// later readers can tell that file from one put at its name afterwards.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Removes the regular file at `path` when it is the current user's own; a
// link, a folder or another user's file stays where it is.
void remove_own_file(const std::filesystem::path& path);

// Removes the file at `path` only when it is the very file that `expected`
// names (a regular file of the current user's own): whatever took the name
// since, another launcher's download say, stays. For a file that the caller
// holds (OutputFile::hold), so that no launcher replaces it meanwhile.
void remove_own_file(const std::filesystem::path& path, const FileIdentity& expected);

// True when a running launcher holds the regular file at `path`
// (OutputFile::hold) right now; a link at `path` is not followed. Looking
// takes the lock for a moment, never waiting for it.
bool is_held(const std::filesystem::path& path);

// Removes the entry at `base` / `below` with everything in it, reaching it
// only through folders of the current user's own: `below` is one or more
// names, and each folder on the way from `base` (taken as it stands) to the
// entry must be the user's own and no link, or nothing is removed. The
// entry goes when it is the user's own: a file or a link as such, a folder
// with all it holds, however deep, with a handful of descriptors. Inside it
// links are removed, never followed; folders of the user's own that the
// user may not write (a program may leave its folders read-only) first get
// the owner's permissions back; another user's folder is never entered or
// changed, and goes only when empty. A folder that another file system, or
// another mount of this one, is mounted on is never entered and stays,
// with the folders above it (the system's text for a busy device). What
// cannot go is passed over and everything else goes; the failure told is
// the first one. Nothing at the path counts as removed. On failure:
// kFileOfOtherUserText, or the system's error text (for a link on the way,
// its text for too many levels of symbolic links).
Status remove_own_tree(const std::filesystem::path& base, const std::filesystem::path& below);

// A file open for writing; closed when the owner goes out of scope.
class OutputFile {
public:
    // Creates `path` as a new file that only the current user can read or
    // write (mode 0600, whatever the umask), held (as hold() does) from its
    // creation on. A regular file of the current user's own at the name (a
    // leftover of an earlier run) is removed first, unless a running
    // launcher holds it (is_held): that one is another launcher's download
    // and stays. Anything else there, the held file, another user's file, a
    // link or a folder, is left alone and the create fails (the system's
    // "File exists"), as it does when someone puts an entry at the name
    // between the removal and the create. On failure: the system's error
    // text.
    static Result<OutputFile> create_new_private(const std::filesystem::path& path);

    // Creates `path` as a new file (mode 0644, whatever the umask) in a
    // folder the launcher has just made: anything already at the name, a
    // link included, which is never followed, makes it fail (the system's
    // "File exists").
    static Result<OutputFile> create_new(const std::filesystem::path& path);

    // Creates `path` as a new file (mode 0644, as create_new), never through
    // what stands at the name: a regular file of the current user's own there
    // (an earlier write to the same name) is removed first, a folder fails
    // with the system's "Is a directory", and anything else, a link (never
    // followed) or another user's file, makes the create fail (the system's
    // "File exists"). A hard link to some file of the user's is removed, so
    // that file stays as it was.
    static Result<OutputFile> create_anew(const std::filesystem::path& path);

    // The identity of the open file, taken when it was opened.
    FileIdentity identity() const { return identity_; }

    // Locks the file itself, waiting for the moment that a clean-up may
    // take to look at it (a file of create_new_private is held already);
    // the lock outlasts close() and lasts as long as the FileLock.
    // remove_own_leftovers (leftovers.h) and create_new_private never
    // remove a file so held. On failure: the system's error text.
    Result<FileLock> hold() const;

    // Gives the open file exactly `mode` (its permission bits) less group
    // and other write, whatever the umask; on failure the system's error text.
    Status set_mode(std::uint32_t mode);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all `size` bytes (retrying short writes); on failure the
    // system's error text, with the bytes written before it left in the file.
    Status write_all(const void* data, std::size_t size);

    // Moves the write position forward to `offset`, leaving a hole; a
    // position already at or past it stays.
    Status skip_to(std::uint64_t offset);
    // Where the next write goes: the bytes written and skipped so far.
    std::uint64_t position() const { return position_; }

    // Waits until the bytes written so far are on disk, so that they outlast
    // a power loss; on failure the system's error text.
    Status flush();

    // Closes the file; on failure the system's error text. Idempotent.
    Status close();

private:
    enum class Hold { no, from_creation };
    static Result<OutputFile> open(const std::filesystem::path& path, int flags, unsigned mode, Hold hold);
    OutputFile(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
    int fd_ = -1;
    FileIdentity identity_;
    std::uint64_t position_ = 0;
};

struct ReadStreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// A file open for reading through stdio, unbuffered (each read goes straight
// to the system with the caller's buffer) and closed with its owner.
using ReadStream = std::unique_ptr<std::FILE, ReadStreamCloser>;

// The texts of a file that was opened but is not the one to read; they
// stand where the system's error text would.
inline constexpr const char* kNotRegularFileText = "Not a regular file";
inline constexpr const char* kFileReplacedText = "File was replaced after it was written";
inline constexpr const char* kFileOfOtherUserText = "File is owned by another user";
inline constexpr const char* kFileWritableByOthersText = "File is writable by other users";

// Opens an existing regular file for reading, following links. The open never
// blocks, not even on a FIFO without a writer: a folder fails with the
// system's "Is a directory", anything else that is no regular file with
// kNotRegularFileText. On failure: that text or the system's error text.
Result<ReadStream> open_regular_file(const std::filesystem::path& path);

// The text of read_regular_file for a file longer than its bound.
inline constexpr const char* kFileTooLargeText = "File is too large";

// Reads the whole of what open_regular_file opens, when it holds at most
// `max_bytes`; never more than one byte beyond that is read. On failure:
// kFileTooLargeText, the texts of open_regular_file or the system's error
// text.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Opens for reading the very file that `expected` names, as created by this
// user: a link at `path` is not followed, and the file opened must be a
// regular file with that identity, owned by the current user and writable
// by nobody else, a group private to the user aside (kFileReplacedText,
// kFileOfOtherUserText, kFileWritableByOthersText otherwise). The checks look
// at the open file itself, so what is read afterwards is what was checked.
Result<ReadStream> open_own_file(const std::filesystem::path& path, const FileIdentity& expected);

// The identity of the regular file at `path` when it is the current user's
// own and writable by nobody else, to be handed to open_own_file or
// start_detached_own_file later; a link at `path` is not followed. On
// failure: the texts of open_own_file or the system's error text.
Result<FileIdentity> own_file_identity(const std::filesystem::path& path);

// Starts the very file that `expected` names, as start_detached_process does
// (platform.h): the file is opened and checked as open_own_file does, and the
// program started is the opened file itself, not whatever a path leads to by
// then. A script keeps the one descriptor its interpreter reads it through;
// any other program gets none beyond standard input, output and error. On
// failure: the texts of open_own_file or the system's error text.
Status start_detached_own_file(const std::filesystem::path& executable, const FileIdentity& expected,
                               const std::vector<std::string>& arguments);

// Reads up to `size` bytes from where the stream stands, fewer only at the
// end of the file; a read that a signal interrupts goes on. On failure: the
// system's error text, with the bytes read before it in `buffer`.
Result<std::size_t> read_stream(std::FILE* file, void* buffer, std::size_t size);

// Moves the stream to `offset` bytes from the start of its file.
Status seek_stream(std::FILE* file, std::uint64_t offset);

// The size of the stream's file, as it is now; the stream stays where it is.
Result<std::uint64_t> stream_file_size(std::FILE* file);

}  // namespace ostrel::platform
