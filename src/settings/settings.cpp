#include "settings/settings.h"

#include <array>
#include <cstdio>
#include <new>
#include <system_error>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "paths/paths.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "util/text.h"

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 3> kPendingKeys = {"version", "staged_path", "sha256"};
constexpr json::StructShape kPendingShape{"struct PendingLauncherUpdate", kPendingKeys, 3, 0b111};

constexpr std::array<std::string_view, 6> kConfigKeys = {
    "api_base_url", "installed_version", "installed_path", "last_checked", "pending_launcher_update", "auto_update"};
// Every field has a default: the array form may stop anywhere, the object
// form may leave out any key.
constexpr json::StructShape kConfigShape{"struct Config", kConfigKeys, 0, 0};

constexpr std::string_view kPathExpected = "path string";

bool read_path(json::Reader& reader, std::filesystem::path& out) {
    std::string text;
    if (!reader.read_string(text, kPathExpected)) return false;
    out = std::filesystem::path(std::move(text));
    return true;
}

bool read_pending(json::Reader& reader, PendingLauncherUpdate& out) {
    return reader.read_struct(kPendingShape, [&](std::size_t field) {
        switch (field) {
            case 0: return reader.read_string(out.version);
            case 1: return read_path(reader, out.staged_path);
            default: return reader.read_string(out.sha256);
        }
    });
}

bool read_config(json::Reader& reader, Config& out) {
    return reader.read_struct(kConfigShape, [&](std::size_t field) {
        switch (field) {
            case 0: return reader.read_string(out.api_base_url);
            case 1: return reader.read_optional_string(out.installed_version);
            case 2: {
                bool is_null = false;
                if (!reader.read_null(is_null)) return false;
                if (is_null) {
                    out.installed_path.reset();
                    return true;
                }
                std::filesystem::path path;
                if (!read_path(reader, path)) return false;
                out.installed_path = std::move(path);
                return true;
            }
            case 3: return reader.read_optional_string(out.last_checked);
            case 4: {
                bool is_null = false;
                if (!reader.read_null(is_null)) return false;
                if (is_null) {
                    out.pending_launcher_update.reset();
                    return true;
                }
                PendingLauncherUpdate pending;
                if (!read_pending(reader, pending)) return false;
                out.pending_launcher_update = std::move(pending);
                return true;
            }
            default: return reader.read_bool(out.auto_update);
        }
    });
}

// ----- Writing -------------------------------------------------------------------------

constexpr const char* kPathNotUtf8 = "path contains invalid UTF-8 characters";
constexpr const char* kTextNotUtf8 = "string contains invalid UTF-8 characters";

bool append_text(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    json::append_quoted(out, text);
    return true;
}

void append_key(std::string& out, std::string_view indent, std::string_view key) {
    out += '\n';
    out += indent;
    json::append_quoted(out, key);
    out += ": ";
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
    json::Reader reader(text);
    Config config;
    if (!read_config(reader, config) || !reader.end()) return Error{reader.error_text()};
    return config;
}

Result<std::string> config_to_text(const Config& config) {
    std::string out = "{";
    append_key(out, "  ", "api_base_url");
    if (!append_text(out, config.api_base_url)) return Error{kTextNotUtf8};
    out += ',';

    append_key(out, "  ", "installed_version");
    if (!config.installed_version) {
        out += "null";
    } else if (!append_text(out, *config.installed_version)) {
        return Error{kTextNotUtf8};
    }
    out += ',';

    append_key(out, "  ", "installed_path");
    if (!config.installed_path) {
        out += "null";
    } else if (!append_text(out, config.installed_path->native())) {
        return Error{kPathNotUtf8};
    }
    out += ',';

    append_key(out, "  ", "last_checked");
    if (!config.last_checked) {
        out += "null";
    } else if (!append_text(out, *config.last_checked)) {
        return Error{kTextNotUtf8};
    }
    out += ',';

    append_key(out, "  ", "pending_launcher_update");
    if (!config.pending_launcher_update) {
        out += "null";
    } else {
        const PendingLauncherUpdate& pending = *config.pending_launcher_update;
        out += '{';
        append_key(out, "    ", "version");
        if (!append_text(out, pending.version)) return Error{kTextNotUtf8};
        out += ',';
        append_key(out, "    ", "staged_path");
        if (!append_text(out, pending.staged_path.native())) return Error{kPathNotUtf8};
        out += ',';
        append_key(out, "    ", "sha256");
        if (!append_text(out, pending.sha256)) return Error{kTextNotUtf8};
        out += "\n  }";
    }
    out += ',';

    append_key(out, "  ", "auto_update");
    out += config.auto_update ? "true" : "false";
    out += "\n}";
    return out;
}

namespace {

Config load_config_or_throw(const std::filesystem::path& path) {
    // Only a regular file is read: a FIFO or a device at the path must not
    // hold up the start.
    Result<std::string> read = platform::read_regular_file(path, kMaxSettingsFileBytes);
    if (!read) return Config{};
    const std::string& bytes = read.value();
    if (!is_valid_utf8(bytes)) return Config{};

    Result<Config> parsed = parse_config(bytes);
    if (parsed) return std::move(parsed).value();

    const std::string line = "Warning: Failed to parse config at " + utf8_lossy(path.native()) + ": " +
                             parsed.error() + ", using defaults\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return Config{};
}

}  // namespace

Config load_config(const std::filesystem::path& path) {
    // Settings are never worth ending the launcher for.
    try {
        return load_config_or_throw(path);
    } catch (const std::bad_alloc&) {
        return Config{};
    }
}

Status write_config(const Config& config, const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    // The data folder is the user's alone, whatever the umask would make it,
    // and reached only through folders that no other user can change: one
    // who could would swap in a data folder of theirs.
    if (!parent.empty()) {
        if (Status made = make_private_folder(parent); !made) return made;
    }

    Result<std::string> text = config_to_text(config);
    if (!text) return Error{text.error()};

    // The old file stays whole until the new text is safely on disk. A data
    // folder that takes no new entries still lets a writable file be saved,
    // in place: better a save that a crash may cut short than none at all,
    // which would lose the installed version on every start.
    return platform::write_file_atomically(path, text.value(), platform::WhenFolderRefuses::write_in_place);
}

Status save_config(const Config& config) { return write_config(config, settings_path()); }

}  // namespace ostrel
