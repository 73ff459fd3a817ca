// Feeds arbitrary bytes to the release answer's reader and to the settings
// parser. Besides the sanitizers, it checks what must hold between them:
//  - whatever the typed readers accept is well-formed JSON, so skipping it
//    as one value must succeed too;
//  - a Config that parsed and can be written reads back as the same Config.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_reader.h"
#include "release/release_answer.h"
#include "release/release_info.h"
#include "settings/settings.h"

namespace {

bool skips_as_one_value(std::string_view text) {
    ostrel::json::Reader reader(text);
    return reader.skip_value() && reader.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ostrel::Result<ostrel::ApiResponse> answer = ostrel::parse_api_response(text);
    if (answer.ok()) {
        if (!skips_as_one_value(text)) std::abort();
        if (answer.value().data) {
            const ostrel::ReleaseInfo info = ostrel::to_release_info(*answer.value().data);
            std::size_t with_url = 0;
            if (answer.value().data->downloads) {
                for (const ostrel::ApiDownload& d : *answer.value().data->downloads) with_url += d.url.has_value();
            }
            if (info.downloads.size() != with_url) std::abort();
        }
    } else if (answer.error().empty()) {
        std::abort();
    }

    ostrel::Result<ostrel::Config> config = ostrel::parse_config(text);
    if (config.ok()) {
        if (!skips_as_one_value(text)) std::abort();
        ostrel::Result<std::string> written = ostrel::config_to_text(config.value());
        if (written.ok()) {
            ostrel::Result<ostrel::Config> again = ostrel::parse_config(written.value());
            if (!again.ok() || !(again.value() == config.value())) std::abort();
        }
    } else if (config.error().empty()) {
        std::abort();
    }
    return 0;
}
