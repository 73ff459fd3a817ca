#include "install/install_job.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "artifact/verified_artifact.h"
#include "messages/post_to_gui.h"
#include "paths/paths.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/leftovers.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The version as it may stand in a file name: spaces and both kinds of
// slash become hyphens, so the archive lands directly in the temp folder.
std::string file_name_form(std::string version) {
    std::replace_if(version.begin(), version.end(), [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '-');
    return version;
}

// The snapshot archive's name: "ostrel-snapshot-" + the version's file-name
// form + ".zip", with a version too long for a file name cut short and
// told apart by a digest. Every name of that form is one this program made.
constexpr std::string_view kArchivePrefix = "ostrel-snapshot-";
constexpr std::string_view kArchiveSuffix = ".zip";

std::string archive_name(const std::string& version) {
    return bounded_file_name(kArchivePrefix, file_name_form(version), kArchiveSuffix);
}

bool is_archive_name(std::string_view name) {
    return name.size() >= kArchivePrefix.size() + kArchiveSuffix.size() && name.starts_with(kArchivePrefix) &&
           name.ends_with(kArchiveSuffix);
}

// The system's temporary folder + "ostrel-snapshot-{version}.zip", unless
// another user could swap the archive there after its check, or holds that
// name with a file of theirs, or another launcher of this user (on another
// data folder) downloads the same version there right now; then the user's
// private folder in the data folder, made when missing.
Result<fs::path> snapshot_archive_path(const std::string& version) {
    const std::string name = archive_name(version);
    const fs::path shared = platform::temp_dir() / name;
    if (temp_dir_is_trusted() && platform::name_is_free_for_user(shared)) return shared;
    if (Status ready = ensure_private_folder(private_temp_dir()); !ready) return Error{ready.error()};
    return private_temp_dir() / name;
}

bool exists_following_links(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

fs::path instances_dir() { return data_dir() / "instances"; }
fs::path temp_instance_dir() { return instances_dir() / "snapshot-temp"; }
constexpr const char* kBackupName = "snapshot-old";
fs::path backup_dir_of(const fs::path& instance_dir) { return instance_dir.parent_path() / kBackupName; }

// Never removed: see FileLock.
fs::path install_lock_path() { return instances_dir() / "install.lock"; }

// Stands in the instances folder, on disk, from before the current instance
// is moved to the backup folder until the new one is in place: a lone backup
// is the instance to bring back only while this record says so. A backup
// whose removal failed after a finished swap is never brought back.
constexpr const char* kSwapRecordName = "swap-in-progress";
fs::path swap_record_of(const fs::path& instance_dir) { return instance_dir.parent_path() / kSwapRecordName; }
constexpr const char* kSwapRecordText = "snapshot-old holds the instance until snapshot-temp is in place\n";

// Held by the launcher that downloads, unpacks or swaps the snapshot right
// now: the archive name, snapshot-temp and snapshot-old are the same for
// every launcher on this data folder. Nothing when another launcher holds it.
Result<std::optional<platform::FileLock>> lock_installation() {
    const fs::path lock_path = install_lock_path();
    // Made private, so that the check of the data folders passes on the
    // launcher's own folders whatever the umask.
    if (Status ready = ensure_private_folder(lock_path.parent_path()); !ready) {
        return Error{"Failed to lock " + lock_path.string() + ": " + ready.error()};
    }
    Result<std::optional<platform::FileLock>> lock = platform::FileLock::try_lock_exclusive(lock_path);
    if (!lock) return Error{"Failed to lock " + lock_path.string() + ": " + lock.error()};
    return lock;
}

bool is_real_directory(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool nothing_at(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

// A launcher that died between the swap's two renames left the old instance
// as the backup, nothing at the instance folder and its record: put the
// backup back. A record left from just before the first rename or just after
// the second one is simply dropped. Only with the installation lock held.
void finish_interrupted_swap() {
    const fs::path instance_dir = snapshot_dir();
    const fs::path record = swap_record_of(instance_dir);
    if (nothing_at(record)) return;
    const fs::path backup_dir = backup_dir_of(instance_dir);
    std::error_code error;
    if (nothing_at(instance_dir) && is_real_directory(backup_dir)) {
        fs::rename(backup_dir, instance_dir, error);
        // The record stays for the next start to try again.
        if (error) return;
        if (!platform::flush_directory(instance_dir.parent_path())) return;
    }
    fs::remove(record, error);
}

Error system_failure(const std::string& what, const std::error_code& error) {
    return Error{what + ": " + platform::system_error_text(error.value())};
}

// Removes one of the launcher's own folders in the instances folder with all
// it holds, also what the product made read-only in it; a link there goes,
// what it names stays.
Status remove_own_folder(const fs::path& folder) {
    return platform::remove_own_tree(folder.parent_path(), folder.filename());
}

// A backup that cannot be removed even so (another user's folder in it, say,
// or a folder that something is mounted on, which is never entered) is
// renamed aside with what is left of it, so that it blocks no install: a
// later start removes it (remove_leftover_swap_files). On failure: the
// removal's error.
Status discard_backup(const fs::path& backup_dir) {
    Status removed = remove_own_folder(backup_dir);
    if (removed || platform::rename_aside(backup_dir)) return {};
    return removed;
}

Status prepare_temp_dir(const fs::path& temp_dir) {
    if (Status removed = remove_own_folder(temp_dir); !removed) {
        return Error{"Failed to remove old temp directory: " + removed.error()};
    }
    // It becomes the instance folder, which must be the user's alone.
    if (Status created = platform::create_private_directory(temp_dir); !created) {
        return Error{"Failed to create temp directory: " + created.error()};
    }
    return {};
}

}  // namespace

Status flatten_single_top_folder(const fs::path& temp_dir) {
    std::optional<fs::path> inner;
    {
        Result<platform::DirectoryReader> top = platform::DirectoryReader::open(temp_dir);
        if (!top) return Error{"Failed to read temp directory: " + top.error()};
        std::optional<fs::path> first = top.value().next();
        if (!first || top.value().next()) return {};
        std::error_code error;
        if (!fs::is_directory(*first, error)) return {};
        inner = std::move(first);
    }

    // The entries are moved out while the folder is read, one at a time, so
    // that an archive of a million entries costs no more memory here than one
    // of ten. A listing that passed some of them over is read again until a
    // reading finds nothing left.
    for (bool moved_any = true; moved_any;) {
        moved_any = false;
        Result<platform::DirectoryReader> entries = platform::DirectoryReader::open(*inner);
        if (!entries) return Error{"Failed to read inner directory: " + entries.error()};
        while (std::optional<fs::path> entry = entries.value().next()) {
            if (!entry->has_filename()) return Error{"Cannot get file name of " + entry->string()};
            const fs::path target = temp_dir / entry->filename();
            std::error_code error;
            fs::rename(*entry, target, error);
            if (error) {
                return Error{"Failed to move " + entry->string() + " to " + target.string() + ": " +
                             platform::system_error_text(error.value())};
            }
            moved_any = true;
        }
    }
    std::error_code error;
    fs::remove(*inner, error);
    if (error) return system_failure("Failed to remove inner directory", error);
    return {};
}

namespace {

// Keeps the old instance as a backup until the new one is in place, and puts
// it back when the new one cannot be moved there. A power loss at any point
// leaves a whole instance at the instance folder, or the backup with its
// record for the next start to bring back.
Status swap_into_place(const fs::path& temp_dir, const fs::path& instance_dir) {
    if (!instance_dir.has_parent_path()) return Error{"Invalid instance directory path: no parent"};
    const fs::path instances = instance_dir.parent_path();
    const fs::path backup_dir = backup_dir_of(instance_dir);
    const fs::path record = swap_record_of(instance_dir);
    if (Status discarded = discard_backup(backup_dir); !discarded) {
        return Error{"Failed to remove old backup directory: " + discarded.error()};
    }
    // The unpacked files were only closed, and a rename can reach the disk
    // before their content does: after a power loss the instance would be
    // there with every file empty. One flush of the whole file system costs
    // less than one per file.
    if (Status flushed = platform::flush_file_system(temp_dir); !flushed) {
        return Error{"Failed to write new instance to disk: " + flushed.error()};
    }
    std::error_code error;
    if (exists_following_links(instance_dir)) {
        if (Status recorded = platform::write_file_atomically(record, kSwapRecordText); !recorded) {
            return Error{"Failed to record the swap in " + record.string() + ": " + recorded.error()};
        }
        fs::rename(instance_dir, backup_dir, error);
        if (error) {
            std::error_code ignored;
            fs::remove(record, ignored);
            return system_failure("Failed to rename current instance to backup", error);
        }
    }
    fs::rename(temp_dir, instance_dir, error);
    if (error) {
        std::error_code rolled_back;
        if (exists_following_links(backup_dir)) fs::rename(backup_dir, instance_dir, rolled_back);
        // When the backup could not go back, the record lets the next start
        // try again.
        if (!rolled_back && platform::flush_directory(instances)) {
            std::error_code ignored;
            fs::remove(record, ignored);
        }
        return system_failure("Failed to move new instance into place", error);
    }
    // Both renames are on disk before the backup goes and before the
    // settings name the new version.
    if (Status flushed = platform::flush_directory(instances); !flushed) {
        return Error{"Failed to write " + instances.string() + " to disk: " + flushed.error()};
    }
    std::error_code ignored;
    fs::remove(record, ignored);
    (void)discard_backup(backup_dir);
    return {};
}

// The archive this run downloaded, held, removed with its owner: the file
// itself, never what stands at its name. Another launcher of this user, on
// another data folder, may have a download of its own at that name.
class OwnArchive {
public:
    explicit OwnArchive(std::optional<DownloadResult> file) : file_(std::move(file)) {}
    OwnArchive(const OwnArchive&) = delete;
    OwnArchive& operator=(const OwnArchive&) = delete;
    ~OwnArchive() { remove(); }

    void remove() noexcept {
        if (!file_) return;
        platform::remove_own_file(file_->path, file_->identity);
        file_.reset();
    }

private:
    std::optional<DownloadResult> file_;
};

// The archive, checked and unpacked into the temporary instance folder.
Status install_unpacked(OwnArchive& archive, const fs::path& temp_dir) {
    // Not needed past this point; removed and closed before the flush, its
    // pages are not written to disk for nothing (an open file keeps them).
    archive.remove();
    if (Status flattened = flatten_single_top_folder(temp_dir); !flattened) return flattened;
    return swap_into_place(temp_dir, snapshot_dir());
}

}  // namespace

void remove_leftover_archives(const fs::path& folder) {
    // Another launcher of this user, on another data folder, may download
    // into the same folder: its archive is held while it writes, checks and
    // unpacks it, and one written to within the last minute may not be
    // held yet.
    platform::remove_own_leftovers(folder, is_archive_name, platform::kLeftoverAge);
}

void remove_leftover_swap_files(const fs::path& instances) {
    // A swap killed while it wrote its record.
    platform::remove_leftovers_beside(instances / kSwapRecordName);
    Result<std::vector<fs::path>> entries = platform::list_directory(instances);
    if (!entries) return;
    for (const fs::path& entry : entries.value()) {
        const std::string name = entry.filename().string();
        if (platform::is_new_file_name_beside(name, kBackupName) && is_real_directory(entry)) {
            (void)platform::remove_own_tree(instances, name);
        }
    }
}

void restore_interrupted_swap() {
    if (nothing_at(swap_record_of(snapshot_dir()))) return;
    Result<std::optional<platform::FileLock>> lock = lock_installation();
    // A launcher that holds the lock may be between its two renames right
    // now: its swap is its own to finish.
    if (!lock || !lock.value()) return;
    finish_interrupted_swap();
}

namespace {

// What a failed installation leaves of its own besides the archive (which
// OwnArchive takes away): a half-unpacked snapshot that can be as large as
// the whole one.
void discard_leftovers() noexcept {
    try {
        (void)remove_own_folder(temp_instance_dir());
    } catch (const std::bad_alloc&) {
        // Too little memory even to name the folder: the next install
        // removes it before it unpacks.
    }
}

// From the download to the archive's removal, with the installation lock held.
void download_and_install(const WorkerSender& sender, RepaintHandle& repaint, const ReleaseInfo& release,
                          const ReleaseDownload& entry, const fs::path& archive, const CancelFlag& cancel,
                          const InstallTimeouts& timeouts) {
    // Archives of runs that were killed, of this version or of others.
    remove_leftover_archives(archive.parent_path());
    const fs::path temp_dir = temp_instance_dir();
    ArtifactPlace place{archive, temp_dir, {}, timeouts.digest};
    place.download.timeout = timeouts.archive_read;
    ArtifactSteps steps;
    steps.downloaded = [&] { post_to_gui(sender, repaint, msg::Installing{release.version}); };
    steps.verified = [&] { return prepare_temp_dir(temp_dir); };
    ArtifactResult fetched = fetch_verified_artifact(entry, place, sender, repaint, cancel, steps);
    ArtifactFailure* failure = std::get_if<ArtifactFailure>(&fetched);
    // What a failed download wrote may fill the temporary folder; what else
    // stands at the name, another user's file or another launcher's
    // download, is not this run's to remove.
    OwnArchive own(failure ? std::move(failure->file)
                           : std::optional<DownloadResult>(std::move(std::get<VerifiedArtifact>(fetched).file)));
    Status installed;
    if (failure) {
        if (failure->in_download) {
            own.remove();
            if (is_cancelled(cancel)) {
                post_to_gui(sender, repaint, msg::Cancelled{});
            } else {
                post_to_gui(sender, repaint, msg::Error{"Download failed: " + failure->message});
            }
            return;
        }
        installed = Error{failure->message};
    } else {
        installed = install_unpacked(own, temp_dir);
    }
    if (!installed) {
        own.remove();
        discard_leftovers();
        post_to_gui(sender, repaint, msg::Error{"Installation failed: " + installed.error()});
        return;
    }
    post_to_gui(sender, repaint, msg::Launch{release.version});
}

void install_snapshot_or_throw(const WorkerSender& sender, RepaintHandle& repaint, const ReleaseInfo& release,
                               const CancelFlag& cancel, const InstallTimeouts& timeouts) {
    auto chosen = std::find_if(release.downloads.begin(), release.downloads.end(),
                               [](const ReleaseDownload& d) { return d.url.find("Win64.zip") != std::string::npos; });
    if (chosen == release.downloads.end()) {
        post_to_gui(sender, repaint, msg::Error{"No compatible download found for your platform"});
        return;
    }
    const ReleaseDownload entry = *chosen;

    Result<std::optional<platform::FileLock>> lock = lock_installation();
    if (!lock || !lock.value()) {
        // Nothing is touched: the archive and the folders are the other
        // launcher's.
        const std::string reason =
            lock ? std::string("another Ostrel Launcher is installing the snapshot right now") : lock.error();
        post_to_gui(sender, repaint, msg::Error{"Installation failed: " + reason});
        return;
    }
    // The swap removes an old backup first, and that backup is the only
    // instance left when an earlier launcher died between its renames.
    finish_interrupted_swap();

    post_to_gui(sender, repaint, msg::Downloading{release.version});
    Result<fs::path> archive = snapshot_archive_path(release.version);
    if (!archive) {
        post_to_gui(sender, repaint, msg::Error{"Download failed: " + archive.error()});
        return;
    }
    try {
        download_and_install(sender, repaint, release, entry, archive.value(), cancel, timeouts);
    } catch (const std::bad_alloc&) {
        // Still under the lock: the leftovers are this run's own.
        discard_leftovers();
        throw;
    }
}

}  // namespace

void install_snapshot(const WorkerSender& sender, RepaintHandle& repaint, const ReleaseInfo& release,
                      const CancelFlag& cancel, const InstallTimeouts& timeouts) {
    // An archive of millions of entries, or a machine short of memory, must
    // end the install like any other failure, not the launcher.
    try {
        install_snapshot_or_throw(sender, repaint, release, cancel, timeouts);
    } catch (const std::bad_alloc&) {
        try {
            post_to_gui(sender, repaint, msg::Error{"Installation failed: " + std::string(kOutOfMemoryText)});
        } catch (const std::bad_alloc&) {
            // Not even the message fits; the window keeps its last screen.
        }
    }
}

void install_worker(WorkerSender sender, ReleaseInfo release, RepaintHandlePtr repaint, CancelFlag cancel) {
    install_snapshot(sender, *repaint, release, cancel);
}

}  // namespace ostrel
