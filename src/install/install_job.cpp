#include "install/install_job.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "download/release_fetch.h"
#include "gui/post_to_gui.h"
#include "install/archive.h"
#include "paths/paths.h"
#include "platform/platform.h"
#include "self_update/verify_sha256.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The version as it may stand in a file name: spaces and both kinds of
// slash become hyphens, so the archive lands directly in the temp folder.
std::string file_name_form(std::string version) {
    std::replace_if(version.begin(), version.end(), [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '-');
    return version;
}

bool exists_following_links(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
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
    fs::create_directories(temp_dir, error);
    if (error) return system_failure("Failed to create temp directory", error);
    return {};
}

// The entries of a folder in listing order; those that cannot be read are
// left out.
Result<std::vector<fs::path>> list_entries(const fs::path& dir, const std::string& failure) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return system_failure(failure, error);
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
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
    const fs::path backup_dir = instance_dir.parent_path() / "snapshot-old";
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
    const fs::path temp_dir = data_dir() / "instances" / "snapshot-temp";
    if (Status prepared = prepare_temp_dir(temp_dir); !prepared) return prepared;
    if (Status extracted = extract_archive(archive.path, temp_dir, archive.identity); !extracted) return extracted;
    if (Status flattened = flatten_single_top_folder(temp_dir); !flattened) return flattened;
    return swap_into_place(temp_dir, snapshot_dir());
}

}  // namespace

void install_snapshot(const WorkerSender& sender, RepaintHandle& ctx, const ReleaseInfo& release,
                      const CancelFlag& cancel, const InstallTimeouts& timeouts) {
    auto chosen = std::find_if(release.downloads.begin(), release.downloads.end(),
                               [](const ReleaseDownload& d) { return d.url.find("Win64.zip") != std::string::npos; });
    if (chosen == release.downloads.end()) {
        post_to_gui(sender, ctx, msg::Error{"No compatible download found for your platform"});
        return;
    }
    const ReleaseDownload entry = *chosen;

    post_to_gui(sender, ctx, msg::Downloading{release.version});
    const fs::path archive = platform::temp_dir() / ("ostrel-snapshot-" + file_name_form(release.version) + ".zip");
    DownloadOptions download_options;
    download_options.timeout = timeouts.archive_read;
    Result<DownloadResult> downloaded = download_with_mirror(entry, archive, sender, ctx, cancel, download_options);
    if (!downloaded) {
        if (is_cancelled(cancel)) {
            post_to_gui(sender, ctx, msg::Cancelled{});
        } else {
            post_to_gui(sender, ctx, msg::Error{"Download failed: " + downloaded.error()});
        }
        return;
    }

    post_to_gui(sender, ctx, msg::Installing{release.version});
    Status installed = install_archive(entry, downloaded.value(), timeouts);
    std::error_code ignored;
    fs::remove(archive, ignored);
    if (!installed) {
        post_to_gui(sender, ctx, msg::Error{"Installation failed: " + installed.error()});
        return;
    }
    post_to_gui(sender, ctx, msg::Launch{release.version});
}

void install_worker(WorkerSender sender, ReleaseInfo release, RepaintHandlePtr ctx, CancelFlag cancel) {
    install_snapshot(sender, *ctx, release, cancel);
}

}  // namespace ostrel
