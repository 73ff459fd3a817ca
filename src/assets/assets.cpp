#include "assets/assets.h"

#include <cstring>
#include <string>

#include "assets/embedded_files.h"

namespace ostrel::assets {
namespace {

Bytes find(std::string_view name) {
    for (std::size_t i = 0; i < detail::embedded_file_count; ++i) {
        const detail::EmbeddedFile& file = detail::embedded_files[i];
        if (name == file.name) return Bytes(file.data, file.size);
    }
    return {};
}

}  // namespace

Bytes window_icon_png() { return find("window-icon.png"); }

Bytes logo_png(bool dark) { return find(dark ? "ostrel-logo-dark.png" : "ostrel-logo-light.png"); }

Bytes icon_png(std::string_view texture_name) {
    if (!texture_name.starts_with("icon-")) return {};
    std::string file(texture_name);
    if (file == "icon-close-light-24") file = "icon-close-light-16";
    if (file == "icon-close-dark-24") file = "icon-close-dark-16";
    return find(file + ".png");
}

Bytes ubuntu_variable_ttf() { return find("ubuntu-variable.ttf"); }

}  // namespace ostrel::assets
