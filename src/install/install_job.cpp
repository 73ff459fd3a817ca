#include "install/install_job.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "archive/archive.h"
#include "digest/verify_sha256.h"
#include "download/release_fetch.h"
#include "messages/post_to_gui.h"
#include "paths/paths.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "platform/private_folder.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The version as it may stand in a file name: spaces and both kinds of
// slash become hyphens, so the archive lands directly in the temp folder.
std::string file_name_form(std::string version) {
    std::replace_if(version.begin(), version.end(), [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '-');
    return version;
}

// The system's temporary folder + "ostrel-snapshot-{version}.zip", unless
// another user could swap the archive there after its check, or holds that
// name with a file of theirs; then the user's private folder in the data
// folder, made when missing.
Result<fs::path> snapshot_archive_path(const std::string& version) {
    const std::string name = "ostrel-snapshot-" + file_name_form(version) + ".zip";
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
fs::path backup_dir_of(const fs::path& instance_dir) { return instance_dir.parent_path() / "snapshot-old"; }

// Never removed: see FileLock.
fs::path install_lock_path() { return instances_dir() / "install.lock"; }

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
// as the backup and nothing at the instance folder: put the backup back.
// Only with the installation lock held.
void restore_backup_if_instance_missing() {
    const fs::path instance_dir = snapshot_dir();
    const fs::path backup_dir = backup_dir_of(instance_dir);
    if (!nothing_at(instance_dir) || !is_real_directory(backup_dir)) return;
    std::error_code ignored;
    fs::rename(backup_dir, instance_dir, ignored);
}

Error system_failure(const std::string& what, const std::error_code& error) {
    return Error{what + ": " + platform::system_error_text(error.value())};
}

Status check_digest(const ReleaseDownload& entry, const DownloadResult& archive, std::chrono::milliseconds timeout) {
    if (!entry.sha256_url) return Error{"artifact has no sha256_url; refusing to verify"};
    Result<std::string> expected = fetch_published_digest(*entry.sha256_url, timeout);
    if (!expected) return Error{expected.error()};
    return verify_sha256(archive.path, expected.value(), archive.identity);
}

Status prepare_temp_dir(const fs::path& temp_dir) {
    std::error_code error;
    if (exists_following_links(temp_dir)) {
        fs::remove_all(temp_dir, error);
        if (error) return system_failure("Failed to remove old temp directory", error);
    }
    // It becomes the instance folder, which must be the user's alone.
    if (Status created = platform::create_private_directory(temp_dir); !created) {
        return Error{"Failed to create temp directory: " + created.error()};
    }
    return {};
}

// The entries of a folder in listing order; those that cannot be read are
// left out.
Result<std::vector<fs::path>> list_entries(const fs::path& dir, const std::string& failure) {
    Result<std::vector<fs::path>> entries = platform::list_directory(dir);
    if (!entries) return Error{failure + ": " + entries.error()};
    return entries;
}

// An archive whose entries all lie in one top folder installs that folder's
// contents.
Status flatten_single_top_folder(const fs::path& temp_dir) {
    Result<std::vector<fs::path>> top = list_entries(temp_dir, "Failed to read temp directory");
    if (!top) return Error{top.error()};
    std::error_code error;
    if (top.value().size() != 1 || !fs::is_directory(top.value().front(), error)) return {};
    const fs::path inner = top.value().front();

    Result<std::vector<fs::path>> inner_entries = list_entries(inner, "Failed to read inner directory");
    if (!inner_entries) return Error{inner_entries.error()};
    for (const fs::path& entry : inner_entries.value()) {
        if (!entry.has_filename()) return Error{"Cannot get file name of " + entry.string()};
        const fs::path target = temp_dir / entry.filename();
        fs::rename(entry, target, error);
        if (error) {
            return Error{"Failed to move " + entry.string() + " to " + target.string() + ": " +
                         platform::system_error_text(error.value())};
        }
    }
    fs::remove(inner, error);
    if (error) return system_failure("Failed to remove inner directory", error);
    return {};
}

// Keeps the old instance as a backup until the new one is in place, and puts
// it back when the new one cannot be moved there.
Status swap_into_place(const fs::path& temp_dir, const fs::path& instance_dir) {
    if (!instance_dir.has_parent_path()) return Error{"Invalid instance directory path: no parent"};
    const fs::path backup_dir = backup_dir_of(instance_dir);
    std::error_code error;
    if (exists_following_links(backup_dir)) {
        fs::remove_all(backup_dir, error);
        if (error) return system_failure("Failed to remove old backup directory", error);
    }
    if (exists_following_links(instance_dir)) {
        fs::rename(instance_dir, backup_dir, error);
        if (error) return system_failure("Failed to rename current instance to backup", error);
    }
    fs::rename(temp_dir, instance_dir, error);
    if (error) {
        std::error_code ignored;
        if (exists_following_links(backup_dir)) fs::rename(backup_dir, instance_dir, ignored);
        return system_failure("Failed to move new instance into place", error);
    }
    std::error_code ignored;
    if (exists_following_links(backup_dir)) fs::remove_all(backup_dir, ignored);
    return {};
}

// The archive lies in a folder that other users can write to: the digest
// check and the extraction read only the file that the download created.
Status install_archive(const ReleaseDownload& entry, const DownloadResult& archive, const InstallTimeouts& timeouts) {
    if (Status digest = check_digest(entry, archive, timeouts.digest); !digest) return digest;
    const fs::path temp_dir = temp_instance_dir();
    if (Status prepared = prepare_temp_dir(temp_dir); !prepared) return prepared;
    if (Status extracted = extract_archive(archive.path, temp_dir, archive.identity); !extracted) return extracted;
    if (Status flattened = flatten_single_top_folder(temp_dir); !flattened) return flattened;
    return swap_into_place(temp_dir, snapshot_dir());
}

}  // namespace

void restore_interrupted_swap() {
    if (!is_real_directory(backup_dir_of(snapshot_dir()))) return;
    Result<std::optional<platform::FileLock>> lock = lock_installation();
    // A launcher that holds the lock may be between its two renames right
    // now: its swap is its own to finish.
    if (!lock || !lock.value()) return;
    restore_backup_if_instance_missing();
}

void install_snapshot(const WorkerSender& sender, RepaintHandle& ctx, const ReleaseInfo& release,
                      const CancelFlag& cancel, const InstallTimeouts& timeouts) {
    auto chosen = std::find_if(release.downloads.begin(), release.downloads.end(),
                               [](const ReleaseDownload& d) { return d.url.find("Win64.zip") != std::string::npos; });
    if (chosen == release.downloads.end()) {
        post_to_gui(sender, ctx, msg::Error{"No compatible download found for your platform"});
        return;
    }
    const ReleaseDownload entry = *chosen;

    // From the download to the archive's removal.
    Result<std::optional<platform::FileLock>> lock = lock_installation();
    if (!lock || !lock.value()) {
        // Nothing is touched: the archive and the folders are the other
        // launcher's.
        const std::string reason =
            lock ? std::string("another Ostrel Launcher is installing the snapshot right now") : lock.error();
        post_to_gui(sender, ctx, msg::Error{"Installation failed: " + reason});
        return;
    }
    // The swap removes an old backup first, and that backup is the only
    // instance left when an earlier launcher died between its renames.
    restore_backup_if_instance_missing();

    post_to_gui(sender, ctx, msg::Downloading{release.version});
    Result<fs::path> archive_path = snapshot_archive_path(release.version);
    if (!archive_path) {
        post_to_gui(sender, ctx, msg::Error{"Download failed: " + archive_path.error()});
        return;
    }
    const fs::path archive = archive_path.value();
    DownloadOptions download_options;
    download_options.timeout = timeouts.archive_read;
    Result<DownloadResult> downloaded = download_with_mirror(entry, archive, sender, ctx, cancel, download_options);
    if (!downloaded) {
        // What a failed download wrote may fill the temporary folder; a
        // file that another user put at the name is theirs to remove.
        platform::remove_own_file(archive);
        if (is_cancelled(cancel)) {
            post_to_gui(sender, ctx, msg::Cancelled{});
        } else {
            post_to_gui(sender, ctx, msg::Error{"Download failed: " + downloaded.error()});
        }
        return;
    }

    post_to_gui(sender, ctx, msg::Installing{release.version});
    Status installed = install_archive(entry, downloaded.value(), timeouts);
    platform::remove_own_file(archive);
    if (!installed) {
        // A half-unpacked snapshot can be as large as the whole one.
        std::error_code ignored;
        fs::remove_all(temp_instance_dir(), ignored);
        post_to_gui(sender, ctx, msg::Error{"Installation failed: " + installed.error()});
        return;
    }
    post_to_gui(sender, ctx, msg::Launch{release.version});
}

void install_worker(WorkerSender sender, ReleaseInfo release, RepaintHandlePtr ctx, CancelFlag cancel) {
    install_snapshot(sender, *ctx, release, cancel);
}

}  // namespace ostrel
