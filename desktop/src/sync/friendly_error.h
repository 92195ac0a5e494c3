// Turns the error text of a failed sync cycle into one of the five sentences the user sees.
#pragma once

#include <string>
#include <string_view>

namespace corvella {

std::string friendly_sync_error(std::string_view error);

}  // namespace corvella
