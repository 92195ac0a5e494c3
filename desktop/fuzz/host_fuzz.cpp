// Fuzz target: arbitrary bytes as the host's standard input against a temporary store. The
// first byte chooses the run mode: one-shot (one message answered) or long-running (every
// frame through the long-running loop, with store changes pushed between them on a test clock).
// After every message the store must still read, hold no two palette ids equal once
// upper-cased, and keep every palette the message did not name exactly as it was.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "bin/corvella_host/framing.h"
#include "bin/corvella_host/host_loop.h"
#include "bin/corvella_host/requests.h"
#include "storage/palette_ids.h"
#include "storage/store_file.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path fuzz_root;

void remove_fuzz_root() {
  std::error_code ec;
  fs::remove_all(fuzz_root, ec);
}

fs::path make_store_folder() {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "corvella-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  fuzz_root = pattern;
  std::atexit(remove_fuzz_root);
  fs::path folder = fuzz_root / "io.corvella.desktop";
  fs::create_directories(folder);
  return folder;
}

// Checks that the replies are whole frames of JSON objects.
void check_replies(std::string_view out) {
  while (!out.empty()) {
    if (out.size() < 4) std::abort();
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[i])) << (8 * i);
    if (out.size() < 4 + static_cast<std::size_t>(n)) std::abort();
    auto value = json::parse(out.substr(4, n), nullptr, false);
    if (!value.is_object() || !value.contains("type")) std::abort();
    out.remove_prefix(4 + n);
  }
}

// The stored palette list; aborts when the store does not read.
json stored_palettes(const fs::path& store) {
  std::optional<corvella::StorageMap> map = corvella::read_storage_file(store);
  if (!map) std::abort();
  auto it = map->find(corvella::kKeyTemplates);
  return it != map->end() ? it->second : json::array();
}

const std::string* text_id(const json& palette) {
  if (!palette.is_object()) return nullptr;
  auto id = palette.find("id");
  return id != palette.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// The store invariants across one message.
void check_store(const json& before, const json& after, const json& message) {
  if (!after.is_array()) std::abort();
  std::set<std::string> upper;
  for (const json& palette : after) {
    if (const std::string* id = text_id(palette)) {
      if (!upper.insert(corvella::upper_case(*id)).second) std::abort();  // twin ids
    }
  }
  // Ids the message names, letter case aside: only those palettes may change, keeping their ids.
  std::set<std::string> named;
  if (message.is_object()) {
    auto sent = message.find("templates");
    if (sent != message.end() && sent->is_array()) {
      for (const json& palette : *sent)
        if (const std::string* id = text_id(palette)) named.insert(corvella::upper_case(*id));
    }
  }
  if (!before.is_array()) return;
  if (after.size() < before.size()) std::abort();  // nothing is removed
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string* id = text_id(before[i]);
    if (id && named.count(corvella::upper_case(*id))) {
      if (text_id(after[i]) == nullptr || *text_id(after[i]) != *id) std::abort();
      continue;
    }
    if (after[i] != before[i]) std::abort();  // untouched, in its place
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = make_store_folder();
  static const fs::path store = folder / "storage.json";
  if (size == 0) return 0;
  const bool long_running = (data[0] & 1) != 0;
  // Every input starts from the same small store.
  std::error_code ec;
  fs::remove(folder / "storage.json.bak", ec);
  static const std::string seed =
      R"({"corvella_active_template":"a","corvella_last_modified":100.0,"corvella_templates":[)"
      R"({"id":"a","name":"Sea","revision":3,"colors":[{"id":"c","hex":"#123456","name":"Deep"}]},)"
      R"({"id":"B","name":"Sky","colors":[]},)"
      R"({"id":"t","deleted":true}]})";
  FILE* f = std::fopen(store.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(seed.data(), 1, seed.size(), f);
  std::fclose(f);

  corvella::StringMessageSink out;
  corvella::HostContext context;
  context.storage_path = store;
  context.desktop_running = [long_running] { return long_running; };
  context.now_millis = [] { return 1734567890123.0; };
  context.out = &out;

  corvella::MemoryReader reader(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!long_running) {
    json before = stored_palettes(store);
    std::optional<std::string> body = corvella::read_frame(reader);
    std::optional<json> message = body ? corvella::parse_message(*body) : std::nullopt;
    if (message) {
      // The body as it came, as the host's one-shot mode reads it.
      if (!corvella::handle_message(context, *body)) std::abort();
      check_store(before, stored_palettes(store), *message);
    }
  } else {
    // The loop's clock moves on 700 ms per message, so pushes fall both inside and outside
    // the quiet period.
    auto now = std::chrono::steady_clock::time_point{};
    corvella::HostLoop loop(context, [&now] { return now; });
    while (std::optional<std::string> body = corvella::read_frame(reader)) {
      json before = stored_palettes(store);
      std::optional<json> message = corvella::parse_message(*body);
      if (!loop.handle(corvella::HostEvent{corvella::HostEventKind::request, std::move(*body)})) break;
      check_store(before, stored_palettes(store), *message);
      now += std::chrono::milliseconds(700);
      loop.handle(corvella::HostEvent{corvella::HostEventKind::file_changed, {}});
    }
  }
  check_replies(out.out);
  return 0;
}
