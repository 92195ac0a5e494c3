// Registration of the corvella:// scheme for the current user: a desktop entry that opens
// links with this program, set as the scheme's default handler in mimeapps.list.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace corvella {

// Writes `<data_home>/applications/io.corvella.desktop.desktop` and sets it as the default
// for x-scheme-handler/corvella in `<config_home>/mimeapps.list`, keeping every other entry.
Status register_link_scheme(const std::filesystem::path& program, const std::filesystem::path& data_home,
                            const std::filesystem::path& config_home);

}  // namespace corvella
