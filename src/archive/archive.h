#pragma once
// Unpacks one archive file into one folder: a zip archive, or a tar archive
// inside a gzip stream. The kind comes from the end of the archive's name
// alone. Both block until they end and give success or one message text.
// Nothing is ever written outside the destination, whatever the archive holds.
// This is the archive module's one public header; it uses only platform/ and
// util/ (and the codec libraries).

#include <filesystem>
#include <optional>

#include "platform/file.h"
#include "util/result.h"

namespace ostrel {

// ".zip" (any case) runs extract_zip; ".tar.gz" or ".tgz" the tar.gz path;
// any other name fails with "Unknown archive format: ...". With `created`,
// the archive read is only the very file that a download of this user's
// created; any other file at the name fails to open, before anything is
// written.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const std::optional<platform::FileIdentity>& created = std::nullopt);

// Entries in central-directory order. Entries whose names would leave the
// destination are skipped; encrypted entries and unknown methods fail.
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                   const std::optional<platform::FileIdentity>& created = std::nullopt);

}  // namespace ostrel
