// Readers of the page's command arguments: one value by key from the call's JSON
// argument object, with the shell's missing-key and invalid-argument texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view complaint);

Result<std::string> read_text_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
// A text that names a path: one holding a NUL, another control character or malformed
// UTF-8 is refused with the invalid-argument text.
Result<std::string> read_path_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<double> read_number_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::vector<std::string>> read_text_array_arg(const nlohmann::json& args, std::string_view command,
                                                     std::string_view key);
// The object itself, inside `args` (not a copy: a page's palettes can be megabytes).
Result<const nlohmann::json*> read_object_arg(const nlohmann::json& args, std::string_view command,
                                              std::string_view key);
// The same in arguments the caller owns, for a command that takes the value out of them.
Result<nlohmann::json*> read_object_arg(nlohmann::json& args, std::string_view command, std::string_view key);
// Optional boolean: a missing key or null counts as false.
Result<bool> read_optional_bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace corvella
