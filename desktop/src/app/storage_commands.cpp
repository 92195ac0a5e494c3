#include "app/storage_commands.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "json/json_ascii.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"

extern char** environ;

namespace corvella {

namespace {
constexpr std::chrono::milliseconds kStoreLockTimeout{5000};
}

Result<std::string> storage_get_text(const std::vector<std::string>& keys, const StorageState& state) {
  StorageState::Access access = state.lock();
  // A store that exists but cannot be read is reported, never answered as empty.
  const Result<StoreDocument> loaded = read_storage_checked(access.path());
  if (!loaded) return make_error(loaded.error());
  const StoreDocument& store = *loaded;
  std::vector<std::pair<std::string_view, std::string_view>> found;
  std::size_t size = 2;
  for (const std::string& key : keys) {
    if (is_program_owned_key(key)) continue;
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == key; })) continue;
    if (auto text = store.text_of(key)) {
      found.emplace_back(key, *text);
      size += key.size() + text->size() + 8;
    }
  }
  // Written without the stored layout's whitespace, in plain ASCII; room for the envelope.
  std::string out;
  out.reserve(size + 16);
  out.push_back('{');
  for (const auto& [key, text] : found) {
    if (out.size() > 1) out.push_back(',');
    std::string quoted;
    append_json_string(quoted, key);
    append_ascii_json(out, quoted);
    out.push_back(':');
    append_compact_ascii_json(out, text);
  }
  out.push_back('}');
  return out;
}

Result<nlohmann::json> storage_get(const std::vector<std::string>& keys, const StorageState& state) {
  Result<std::string> text = storage_get_text(keys, state);
  if (!text) return make_error(text.error());
  return read_json_tree(*text);
}

std::string too_deep_value_text(std::string_view key) {
  return "The value of '" + std::string(key) + "' is nested deeper than the store's limit of " +
         std::to_string(kMaxJsonDepth) + " levels; nothing was stored";
}

namespace {

// The checks of storage_set: the first refusal, or nothing.
std::optional<std::string> storage_set_refusal(const nlohmann::json& data) {
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!is_page_writable_key(it.key())) return not_writable_key_text(it.key());
  }
  // The store file is one object around the values: a value may use one level less than the
  // reader accepts, or the next read would fall back to the backup and lose the whole call.
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (json_nesting_depth(it.value()) >= kMaxJsonDepth) return too_deep_value_text(it.key());
  }
  return std::nullopt;
}

Status set_values(const StorageMap& values, const StorageState& state) {
  StorageState::Access access = state.lock();
  std::lock_guard<std::mutex> store_lock(storage_mutex());
  return set_storage_values(access.path(), kStoreLockTimeout, values);
}

}  // namespace

Status storage_set(const nlohmann::json& data, const StorageState& state) {
  if (auto refusal = storage_set_refusal(data)) return make_error(std::move(*refusal));
  StorageMap values;
  for (auto it = data.begin(); it != data.end(); ++it) values[it.key()] = it.value();
  return set_values(values, state);
}

Status storage_set(nlohmann::json&& data, const StorageState& state) {
  if (auto refusal = storage_set_refusal(data)) return make_error(std::move(*refusal));
  StorageMap values;
  for (auto it = data.begin(); it != data.end(); ++it) values[it.key()] = std::move(it.value());
  data = nlohmann::json();
  return set_values(values, state);
}

Status open_url(const std::string& url, const UrlOpener& opener) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return make_error("Only http/https URLs are allowed");
  }
  Status started = opener(url);
  if (!started) return make_error("Failed to open URL: " + started.error());
  return Status::success();
}

Status open_with_system_opener(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return make_error(program + ": " + std::strerror(rc));
  // Reap the opener when it ends; it hands the address to the browser and exits.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return Status::success();
}

}  // namespace corvella
