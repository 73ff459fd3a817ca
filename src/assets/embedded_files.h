#pragma once
// The table of files that the build embeds in the executable. Only
// assets.cpp reads it; everyone else goes through assets.h.

#include <cstddef>

namespace ostrel::assets::detail {

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedFile embedded_files[];
extern const std::size_t embedded_file_count;

}  // namespace ostrel::assets::detail
