#pragma once
// The tar.gz path: the first gzip member, decoded while the tar reader reads
// it, unpacked by the launcher's own rules into the destination.

#include <filesystem>

#include "util/result.h"

namespace ostrel::archive {

Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace ostrel::archive
