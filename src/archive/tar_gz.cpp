#include "archive/tar_gz.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_paths.h"
#include "archive/codecs.h"
#include "archive/file_io.h"
#include "platform/platform.h"
#include "platform/private_folder.h"

namespace ostrel::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDecodedChunk = 256 * 1024;

class FileSource final : public ByteSource {
public:
    explicit FileSource(InputFile& file) : file_(file) {}
    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override { return file_.read(buffer, size); }

private:
    InputFile& file_;
};

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

// Hands the tar reader the decoded gzip stream, one chunk at a time. A failed
// read is remembered: the tar reader may take it for the end of an empty
// archive or for a fault of the entry it was reading, and the unpack has to
// report it as what it is.
struct ReadContext {
    Decoder& decoder;
    std::unique_ptr<std::uint8_t[]> chunk{new std::uint8_t[kDecodedChunk]};
    bool failed = false;

    // Decodes what the tar reader left after its end marker (the padding of
    // the last record), so that the stream's end and its trailer are checked
    // as well. False when the stream is damaged or cut.
    bool read_to_end() {
        while (!failed) {
            auto n = decoder.read(chunk.get(), kDecodedChunk);
            if (!n) failed = true;
            else if (n.value() == 0) return true;
        }
        return false;
    }
};

la_ssize_t read_decoded(struct archive* a, void* client, const void** block) {
    auto* context = static_cast<ReadContext*>(client);
    if (!context->failed) {
        auto n = context->decoder.read(context->chunk.get(), kDecodedChunk);
        if (n) {
            *block = context->chunk.get();
            return static_cast<la_ssize_t>(n.value());
        }
        context->failed = true;
    }
    archive_set_error(a, EIO, "damaged or truncated gzip stream");
    return -1;
}

// The tar reader's failure texts: a description and, for the caller's
// message, nothing of the cause below it.
Error iterate_failed() { return Error{"failed to iterate over archive"}; }
Error create_failed(const fs::path& p) { return Error{"failed to create `" + p.string() + "`"}; }
Error unpack_failed(const fs::path& p) { return Error{"failed to unpack `" + p.string() + "`"}; }

bool exists_without_following(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Removes what stands at `path` so that a new entry can take its place; a
// folder stays and makes the caller fail.
Status make_room(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) return {};
    if (ec) return Error{error_text(ec)};
    if (st.type() == fs::file_type::directory) return Error{error_text(std::make_error_code(std::errc::is_a_directory))};
    if (!fs::remove(path, ec) && ec) return Error{error_text(ec)};
    return {};
}

fs::file_time_type to_file_time(struct archive_entry* entry) {
    using namespace std::chrono;
    auto since_epoch = seconds(archive_entry_mtime(entry)) + nanoseconds(archive_entry_mtime_nsec(entry));
    return file_clock::from_sys(sys_time<nanoseconds>(since_epoch));
}

class Unpacker {
public:
    explicit Unpacker(struct archive* a) : archive_(a) {}

    Status run(const fs::path& destination, ReadContext& context) {
        if (!platform::create_private_directories(destination)) return create_failed(destination);
        std::error_code ec;
        destination_ = fs::canonical(destination, ec);
        if (ec) destination_ = destination;

        context_ = &context;
        if (archive_read_open(archive_, &context, nullptr, read_decoded, nullptr) != ARCHIVE_OK || context.failed) {
            return iterate_failed();
        }
        std::vector<std::string> folders;
        for (;;) {
            struct archive_entry* entry = nullptr;
            int rc = archive_read_next_header(archive_, &entry);
            if (rc < ARCHIVE_WARN || context.failed) return iterate_failed();
            if (rc == ARCHIVE_EOF) {
                if (!context.read_to_end()) return iterate_failed();
                break;
            }
            std::string stored = stored_path(entry);
            if (archive_entry_hardlink(entry) == nullptr && archive_entry_filetype(entry) == AE_IFDIR) {
                // Created last, deepest first, so that nothing written into
                // them afterwards changes them.
                folders.push_back(std::move(stored));
                continue;
            }
            if (auto s = unpack_in(stored, entry); !s) return s;
        }
        std::sort(folders.begin(), folders.end(), std::greater<>());
        for (const std::string& folder : folders) {
            if (auto s = unpack_in(folder, nullptr); !s) return s;
        }
        return {};
    }

private:
    static std::string stored_path(struct archive_entry* entry) {
        const char* p = archive_entry_pathname(entry);
        if (p == nullptr) p = archive_entry_pathname_utf8(entry);
        return p ? p : "";
    }

    // The stored path inside the destination: prefixes, roots and "." go,
    // so an absolute path lands inside; nothing when it holds "..".
    static std::optional<fs::path> relative_path(std::string_view stored) {
        fs::path out;
        for (const PathComponent& c : split_windows_path(stored)) {
            if (c.kind == ComponentKind::parent) return std::nullopt;
            if (c.kind == ComponentKind::normal) out /= fs::path(std::string(c.text));
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

    // `path` resolved through every link that exists, when it lies inside the
    // destination; nothing otherwise, or when it does not resolve.
    std::optional<fs::path> resolve_inside(const fs::path& path) const {
        std::error_code ec;
        fs::path resolved = fs::canonical(path, ec);
        if (ec || !path_is_within(resolved, destination_)) return std::nullopt;
        return resolved;
    }

    // Creates the missing folders of `folder` from the top down, each only
    // after its own parent was found to resolve inside the destination.
    Status create_parents(const fs::path& folder) const {
        std::vector<fs::path> missing;
        for (fs::path p = folder; !exists_without_following(p); p = p.parent_path()) {
            missing.push_back(p);
            if (!p.has_relative_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            auto parent = resolve_inside(it->parent_path());
            if (!parent) return create_failed(folder);
            std::error_code ec;
            fs::path created = *parent / it->filename();
            // The error_code forms throughout: this runs on a worker thread,
            // where an escaping exception would end the program.
            if (!platform::create_private_directory_if_missing(created) || !fs::is_directory(created, ec)) {
                return create_failed(folder);
            }
        }
        return {};
    }

    // `entry` is null for a held-back folder.
    Status unpack_in(std::string_view stored, struct archive_entry* entry) {
        auto relative = relative_path(stored);
        if (!relative) return {};  // ".." anywhere, or nothing left: skipped
        fs::path target = destination_ / *relative;
        fs::path parent = target.parent_path();
        if (auto s = create_parents(parent); !s) return s;
        std::error_code ec;
        fs::path resolved_parent = fs::canonical(parent, ec);
        if (ec) return create_failed(parent);
        if (!path_is_within(resolved_parent, destination_)) {
            return Error{"trying to unpack outside of destination path: " + destination_.string()};
        }
        // Written through the resolved parent, so no link is followed on the
        // way; the last component itself is never followed either.
        fs::path path = resolved_parent / target.filename();
        Status written = entry == nullptr                               ? write_folder(path)
                         : archive_entry_hardlink(entry) != nullptr     ? write_hard_link(path, entry)
                         : archive_entry_filetype(entry) == AE_IFLNK    ? write_symlink(path, entry)
                                                                        : write_file(path, entry);
        if (!written) return context_->failed ? iterate_failed() : unpack_failed(target);
        return {};
    }

    static Status write_folder(const fs::path& path) {
        if (Status made = platform::create_private_directory_if_missing(path); !made) return made;
        std::error_code ec;
        if (fs::is_directory(path, ec)) return {};
        return Error{ec ? error_text(ec) : "not a folder"};
    }

    Status write_file(const fs::path& path, struct archive_entry* entry) {
        if (auto s = make_room(path); !s) return s;
        auto out = platform::OutputFile::create_new(path);
        if (!out) return Error{out.error()};
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int rc = archive_read_data_block(archive_, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) return Error{archive_error_string(archive_) ? archive_error_string(archive_) : ""};
            // A sparse entry's data comes with the offsets between its holes.
            if (auto s = out.value().skip_to(static_cast<std::uint64_t>(offset)); !s) return s;
            if (auto s = out.value().write_all(block, size); !s) return s;
        }
        std::error_code ec;
        if (archive_entry_size_is_set(entry)) {
            auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (out.value().position() < size) {
                fs::resize_file(path, size, ec);
                if (ec) return Error{error_text(ec)};
            }
        }
        if (archive_entry_mtime_is_set(entry)) {
            fs::last_write_time(path, to_file_time(entry), ec);
            if (ec) return Error{error_text(ec)};
        }
        // The recorded mode, whatever the umask, so that a program keeps the
        // execute bits it needs to be started here and a file recorded
        // without owner write is read-only; group and others never get write
        // permission.
        return platform::set_file_mode(path, static_cast<std::uint32_t>(archive_entry_mode(entry)));
    }

    Status write_symlink(const fs::path& path, struct archive_entry* entry) {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || *target == '\0') return Error{"symbolic link without a target"};
        if (auto s = make_room(path); !s) return s;
        std::error_code ec;
        fs::create_symlink(native_path(target), path, ec);
        if (ec) return Error{error_text(ec)};
        if (archive_entry_mtime_is_set(entry)) {
            // Setting the time through the path would reach the file the link
            // names, or fail when it does not exist (yet).
            using namespace std::chrono;
            platform::FileTime time(seconds(archive_entry_mtime(entry)) + nanoseconds(archive_entry_mtime_nsec(entry)));
            if (auto s = platform::set_link_modification_time(path, time); !s) return s;
        }
        return {};
    }

    Status write_hard_link(const fs::path& path, struct archive_entry* entry) {
        const char* stored = archive_entry_hardlink(entry);
        if (stored == nullptr || *stored == '\0') return Error{"hard link without a target"};
        // The target names another entry: taken relative to the destination,
        // and it must resolve inside it.
        fs::path source = destination_;
        for (const PathComponent& c : split_windows_path(stored)) {
            if (c.kind == ComponentKind::normal || c.kind == ComponentKind::parent) source /= fs::path(std::string(c.text));
        }
        auto resolved = resolve_inside(source);
        if (!resolved) return Error{"hard link target outside the destination or missing"};
        if (auto s = make_room(path); !s) return s;
        std::error_code ec;
        fs::create_hard_link(*resolved, path, ec);
        if (ec) return Error{error_text(ec)};
        return {};
    }

    struct archive* archive_;
    ReadContext* context_ = nullptr;
    fs::path destination_;
};

}  // namespace

Status extract_tar_gz(const fs::path& archive, const fs::path& destination,
                      const std::optional<platform::FileIdentity>& created) {
    auto file = InputFile::open(archive, created);
    if (!file) return Error{"Failed to open tar.gz " + archive.string() + ": " + file.error()};
    FileSource source(file.value());
    auto gzip = make_gzip_decoder(source);
    std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return Error{"Failed to extract tar.gz: failed to iterate over archive"};
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_empty(reader.get());

    if (Status made = platform::create_private_directories(destination); !made) {
        return Error{"Failed to create destination directory " + destination.string() + ": " + made.error()};
    }

    ReadContext context{*gzip};
    Unpacker unpacker(reader.get());
    if (auto s = unpacker.run(destination, context); !s) return Error{"Failed to extract tar.gz: " + s.error()};
    return {};
}

}  // namespace ostrel::archive
