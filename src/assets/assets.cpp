/*
 * Looks up files embedded in the program by name and reads which code points a TrueType font
 * covers. font_code_points finds the cmap table through the table directory, picks one Unicode
 * subtable and hands it to the format 4 or format 12 reader, both of which collect covered code
 * points through RangeBuilder. Every read goes through Reader, whose ok flag, once cleared by an
 * out-of-range read, stays cleared and turns the whole result into an empty list. The font, logo
 * and icon accessors return empty Bytes for any name that find does not match.
 */
#include "assets/assets.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "assets/embedded_files.h"

namespace ostrel::assets {
namespace {

// Linear scan by exact name; no match yields empty Bytes, so a missing asset is not an error here.
Bytes find(std::string_view name) {
    for (std::size_t i = 0; i < detail::embedded_file_count; ++i) {
        const detail::EmbeddedFile& file = detail::embedded_files[i];
        if (name == file.name) return Bytes(file.data, file.size);
    }
    return {};
}

// Big-endian reads that fail, rather than read past the end, on a damaged file.
struct Reader {
    Bytes data;
    bool ok = true;
    std::uint32_t u16(std::size_t at) {
        // Written so that at + 2 cannot overflow: reading 2 bytes at offset 9 of a 10-byte buffer
        // fails and returns 0.
        if (at > data.size() || data.size() - at < 2) return ok = false, 0;
        return (std::uint32_t(data[at]) << 8) | data[at + 1];
    }
    // Both halves are read even after the first fails; ok then stays false for every later read.
    std::uint32_t u32(std::size_t at) { return (u16(at) << 16) | u16(at + 2); }
};

// Gathers code points in ascending order into ranges.
class RangeBuilder {
public:
    void add(std::uint32_t code_point) {
        // Adding 66 after a range {60, 65} grows it to {60, 66}; adding 68 next starts a new range
        // {68, 68}.
        if (!ranges_.empty() && ranges_.back().last + 1 == code_point) {
            ranges_.back().last = code_point;
        } else if (ranges_.empty() || ranges_.back().last < code_point) {
            ranges_.push_back({code_point, code_point});
        }
    }
    void add(std::uint32_t first, std::uint32_t last) {
        // Extends the range that holds first, so add(10, 20) after {5, 10} gives {5, 20}.
        add(first);
        if (last > ranges_.back().last) ranges_.back().last = last;
    }
    std::vector<CodePointRange> take() { return std::move(ranges_); }

private:
    std::vector<CodePointRange> ranges_;
};

std::vector<CodePointRange> read_format4(Reader& r, std::size_t table) {
    // Offset 6 holds twice the segment count. The end codes start at offset 14, and the start
    // codes follow them after a 2-byte pad.
    const std::size_t seg_count = r.u16(table + 6) / 2;
    const std::size_t ends = table + 14, starts = ends + 2 * seg_count + 2;
    const std::size_t deltas = starts + 2 * seg_count, range_offsets = deltas + 2 * seg_count;
    RangeBuilder ranges;
    for (std::size_t seg = 0; seg < seg_count && r.ok; ++seg) {
        const std::uint32_t start = r.u16(starts + 2 * seg), end = r.u16(ends + 2 * seg);
        const std::uint32_t delta = r.u16(deltas + 2 * seg);
        const std::size_t offset_at = range_offsets + 2 * seg;
        const std::uint32_t range_offset = r.u16(offset_at);
        // 0xFFFF, the code that closes the last segment, is never counted.
        for (std::uint32_t c = start; c <= end && c != 0xFFFF && r.ok; ++c) {
            std::uint32_t glyph = 0;
            if (range_offset == 0) {
                // The delta is added modulo 65536: code 65 with delta 0xFFE3 gives glyph 36.
                glyph = (c + delta) & 0xFFFF;
            } else {
                // The range offset counts from its own slot in the offset array, so the glyph
                // index lies range_offset + 2 * (c - start) bytes past offset_at.
                glyph = r.u16(offset_at + range_offset + 2 * (c - start));
                if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
            }
            if (glyph != 0) ranges.add(c);
        }
    }
    return r.ok ? ranges.take() : std::vector<CodePointRange>{};
}

std::vector<CodePointRange> read_format12(Reader& r, std::size_t table) {
    const std::uint32_t groups = r.u32(table + 12);
    RangeBuilder ranges;
    for (std::uint32_t g = 0; g < groups && r.ok; ++g) {
        // Groups are 12 bytes each from offset 16: start code, end code and start glyph.
        const std::size_t at = table + 16 + 12 * std::size_t{g};
        std::uint32_t first = r.u32(at);
        const std::uint32_t last = r.u32(at + 4), glyph = r.u32(at + 8);
        if (glyph == 0) ++first;  // the missing-glyph box is no glyph of its own
        if (first <= last && last <= 0x10FFFF) ranges.add(first, last);
    }
    return r.ok ? ranges.take() : std::vector<CodePointRange>{};
}

}  // namespace

std::vector<CodePointRange> font_code_points(Bytes ttf) {
    Reader r{ttf};
    std::optional<std::size_t> cmap;
    const std::uint32_t tables = r.u16(4);
    for (std::uint32_t i = 0; i < tables && r.ok && !cmap; ++i) {
        // Table records are 16 bytes each from offset 12; the table's offset sits 8 bytes into its
        // record.
        const std::size_t entry = 12 + 16 * std::size_t{i};
        if (entry + 4 <= ttf.size() && std::memcmp(ttf.data() + entry, "cmap", 4) == 0) cmap = r.u32(entry + 8);
    }
    if (!r.ok || !cmap) return {};

    // The fullest Unicode subtable: format 12 reaches beyond the Basic
    // Multilingual Plane, format 4 does not.
    std::optional<std::size_t> best;
    std::uint32_t best_format = 0;
    const std::uint32_t subtables = r.u16(*cmap + 2);
    for (std::uint32_t i = 0; i < subtables && r.ok; ++i) {
        const std::size_t record = *cmap + 4 + 8 * std::size_t{i};
        const std::uint32_t platform = r.u16(record), encoding = r.u16(record + 2);
        // Platform 0, or platform 3 with encoding 1 (Basic Multilingual Plane) or 10 (full
        // repertoire).
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        const std::size_t table = *cmap + r.u32(record + 4);
        const std::uint32_t format = r.u16(table);
        // A later subtable wins only with a higher format, so the first usable format 12 subtable
        // is kept.
        if (r.ok && unicode && (format == 4 || format == 12) && format > best_format) {
            best = table;
            best_format = format;
        }
    }
    if (!r.ok || !best) return {};
    return best_format == 12 ? read_format12(r, *best) : read_format4(r, *best);
}

std::span<const FontPart> ubuntu_variable_parts() {
    // Built once, on the first call; a file that find does not match leaves its part with empty
    // Bytes.
    static const std::array<FontPart, 6> parts{{
        {"latin", find("ubuntu-variable-latin.ttf")},
        {"latin-ext", find("ubuntu-variable-latin-ext.ttf")},
        {"cyrillic", find("ubuntu-variable-cyrillic.ttf")},
        {"cyrillic-ext", find("ubuntu-variable-cyrillic-ext.ttf")},
        {"greek", find("ubuntu-variable-greek.ttf")},
        {"greek-ext", find("ubuntu-variable-greek-ext.ttf")},
    }};
    return parts;
}

std::span<const FallbackFont> fallback_fonts() {
    static const std::array<FallbackFont, 2> fonts{{
        {"Noto Emoji", find("noto-emoji.ttf")},
        {"DejaVu Sans", find("dejavu-sans.ttf")},
    }};
    return fonts;
}

Bytes window_icon_png() { return find("window-icon.png"); }

Bytes logo_png(bool dark) { return find(dark ? "ostrel-logo-dark.png" : "ostrel-logo-light.png"); }

Bytes icon_png(std::string_view texture_name) {
    if (!texture_name.starts_with("icon-")) return {};
    std::string file(texture_name);
    // The two 24 close icons are served from the 16 files.
    if (file == "icon-close-light-24") file = "icon-close-light-16";
    if (file == "icon-close-dark-24") file = "icon-close-dark-16";
    return find(file + ".png");
}

}  // namespace ostrel::assets
