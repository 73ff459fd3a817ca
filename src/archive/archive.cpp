#include "archive/archive.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/archive_paths.h"
#include "archive/file_io.h"
#include "archive/tar_gz.h"
#include "archive/zip_reader.h"
#include "platform/platform.h"
#include "util/text.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The archive's name ends in `suffix`, ignoring case. Comparing the ASCII
// letters alone is exact here: the only characters beyond ASCII whose
// lower-case form holds an ASCII letter are U+212A KELVIN SIGN (k) and
// U+0130 (i followed by U+0307), and neither can complete ".zip", ".tgz" or
// ".tar.gz". A byte that is not valid text cannot either.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equal_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

Error fail(std::string text) { return Error{std::move(text)}; }

// The mode an unpacked file gets, whatever the umask: 0644, with the execute
// bits that a Unix host recorded for a regular file, and nothing else of that
// mode. On this platform a program without an execute bit cannot be started;
// links are written as files and get none.
std::uint32_t unpacked_mode(const archive::ZipEntryInfo& entry) {
    constexpr std::uint32_t kFileMode = 0644;
    if (!entry.made_on_unix()) return kFileMode;
    const std::uint32_t mode = entry.unix_mode();
    const std::uint32_t type = mode & 0170000;
    if (type != 0 && type != 0100000) return kFileMode;
    return kFileMode | (mode & 0111);
}

}  // namespace

Status extract_archive(const fs::path& archive, const fs::path& destination,
                       const std::optional<platform::FileIdentity>& created) {
    const std::string& name = archive.native();
    if (ends_with_ignoring_case(name, ".zip")) return extract_zip(archive, destination, created);
    if (ends_with_ignoring_case(name, ".tar.gz") || ends_with_ignoring_case(name, ".tgz")) {
        return archive::extract_tar_gz(archive, destination, created);
    }
    return fail("Unknown archive format: " + archive.string() + " (expected .zip, .tar.gz, or .tgz)");
}

Status extract_zip(const fs::path& archive, const fs::path& destination,
                   const std::optional<platform::FileIdentity>& created) {
    auto file = archive::InputFile::open(archive, created);
    if (!file) return fail("Failed to open zip " + archive.string() + ": " + file.error());
    auto zip = archive::ZipReader::open(std::move(file).value());
    if (!zip) return fail("Failed to read zip archive: " + zip.error());
    if (auto s = platform::create_private_directories(destination); !s) {
        return fail("Failed to create destination directory " + destination.string() + ": " + s.error());
    }

    archive::ZipReader& reader = zip.value();
    std::array<std::uint8_t, 8192> buffer;
    for (std::size_t i = 0; i < reader.size(); ++i) {
        auto data = reader.open_entry(i);
        if (!data) return fail("Failed to read zip entry " + std::to_string(i) + ": " + data.error());
        const archive::ZipEntryInfo& entry = reader.entry(i);
        auto name = archive::enclosed_name(entry.name);
        if (!name) continue;
        fs::path relative = archive::resolved_enclosed_path(*name);
        fs::path target = relative.empty() ? destination : destination / relative;

        if (char last = entry.name.empty() ? '\0' : entry.name.back(); last == '/' || last == '\\') {
            target /= "";  // named as a folder, with its separator at the end
            if (auto s = platform::create_private_directories(target); !s) {
                return fail("Failed to create directory " + target.string() + ": " + s.error());
            }
            continue;
        }
        if (fs::path parent = target.parent_path(); !parent.empty()) {
            if (auto s = platform::create_private_directories(parent); !s) {
                return fail("Failed to create parent directory: " + s.error());
            }
        }
        auto out = platform::OutputFile::create_anew(target);
        if (!out) return fail("Failed to create file " + target.string() + ": " + out.error());
        for (;;) {
            auto n = data.value()->read(buffer.data(), buffer.size());
            if (!n) return fail("Failed to extract file " + target.string() + ": " + n.error());
            if (n.value() == 0) break;
            if (auto s = out.value().write_all(buffer.data(), n.value()); !s) {
                return fail("Failed to extract file " + target.string() + ": " + s.error());
            }
        }
        (void)out.value().set_mode(unpacked_mode(entry));
    }
    return {};
}

}  // namespace ostrel
