#pragma once
// PNG output for the artwork generator: stb_image_write encodes, and a text
// chunk can bring a file to an exact length.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace artwork {

// Tries stb's own per-row filter choice and each fixed filter, keeping the
// smallest file.
inline std::vector<std::uint8_t> encode_png_with_filter(int width, int height, const std::vector<std::uint8_t>& rgba,
                                                        int filter) {
    std::vector<std::uint8_t> out;
    stbi_write_png_compression_level = 9;
    stbi_write_force_png_filter = filter;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* bytes = static_cast<std::uint8_t*>(data);
            static_cast<std::vector<std::uint8_t>*>(ctx)->insert(static_cast<std::vector<std::uint8_t>*>(ctx)->end(),
                                                                 bytes, bytes + size);
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}

inline std::vector<std::uint8_t> encode_png(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> best;
    for (int filter = -1; filter <= 4; ++filter) {
        auto png = encode_png_with_filter(width, height, rgba, filter);
        if (best.empty() || (!png.empty() && png.size() < best.size())) best = std::move(png);
    }
    return best;
}

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Inserts a tEXt "Comment" chunk before IEND so that the file becomes exactly
// `target` bytes long. Nothing when the file is already too long for it.
inline std::optional<std::vector<std::uint8_t>> pad_png(std::vector<std::uint8_t> png, std::size_t target,
                                                        const std::string& comment) {
    const std::string keyword = "Comment";
    const std::size_t overhead = 12 + keyword.size() + 1;  // length, type, CRC, keyword, separator
    constexpr std::size_t iend_size = 12;
    if (png.size() < iend_size || png.size() + overhead + comment.size() > target) return std::nullopt;

    std::string text = comment;
    text.resize(target - png.size() - overhead, ' ');
    std::vector<std::uint8_t> chunk;
    std::uint32_t length = static_cast<std::uint32_t>(keyword.size() + 1 + text.size());
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(length >> shift));
    for (char c : std::string("tEXt") + keyword) chunk.push_back(static_cast<std::uint8_t>(c));
    chunk.push_back(0);
    for (char c : text) chunk.push_back(static_cast<std::uint8_t>(c));
    std::uint32_t crc = crc32(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));

    png.insert(png.end() - iend_size, chunk.begin(), chunk.end());
    return png;
}

}  // namespace artwork
