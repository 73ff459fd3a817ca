#pragma once
// The tar.gz path: the first gzip member, decoded while the tar reader reads
// it, unpacked by the launcher's own rules into the destination.

#include <filesystem>
#include <optional>

#include "platform/file.h"
#include "util/result.h"

namespace ostrel::archive {

// `created`: as for extract_archive.
Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                      const std::optional<platform::FileIdentity>& created = std::nullopt);

}  // namespace ostrel::archive
