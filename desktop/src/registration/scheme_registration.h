// Registration of the corvella:// scheme for the current user: a desktop entry that opens
// links with this program, listed for the scheme in the applications folder's mimeinfo.cache
// (where GIO looks for the programs that handle a type) and set as the scheme's default
// handler in mimeapps.list; the program's icon is installed for the entry's Icon=.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace corvella {

// Writes `<data_home>/applications/io.corvella.desktop.desktop`, lists it for
// x-scheme-handler/corvella in `<data_home>/applications/mimeinfo.cache` and sets it as the
// default in `<config_home>/mimeapps.list`, keeping every other entry of both files.
Status register_link_scheme(const std::filesystem::path& program, const std::filesystem::path& data_home,
                            const std::filesystem::path& config_home);

}  // namespace corvella
