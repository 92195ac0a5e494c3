// The page's doors into the store and the browser: storage_get, storage_set, open_url.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/storage_state.h"

namespace corvella {

// The requested keys found in the store, each once; the program's own keys never: the JSON
// text of that object, written from the stored texts without their layout, in plain ASCII
// (non-ASCII characters as \u escapes). No value is made a tree.
Result<std::string> storage_get_text(const std::vector<std::string>& keys, const StorageState& state);

// The same answer as a tree.
Result<nlohmann::json> storage_get(const std::vector<std::string>& keys, const StorageState& state);

// Refuses the first key the page may not write, and any value nested too deeply for the store
// to read back, before taking any lock; then sets every value in one store transaction
// (5 s lock-file wait).
Status storage_set(const nlohmann::json& data, const StorageState& state);

// The same, taking the values out of `data` instead of copying them (a page's save of its
// palettes is a tree of tens of megabytes).
Status storage_set(nlohmann::json&& data, const StorageState& state);

// "The value of '<key>' is nested deeper than the store's limit of 127 levels; nothing was stored".
std::string too_deep_value_text(std::string_view key);

// Starts the system opener with one argument; an error text when it could not start.
using UrlOpener = std::function<Status(const std::string& url)>;

// Accepts only texts beginning "http://" or "https://" (case-sensitive).
Status open_url(const std::string& url, const UrlOpener& opener);

// The system opener for web addresses: xdg-open started directly, without a shell.
Status open_with_system_opener(const std::string& target);

}  // namespace corvella
