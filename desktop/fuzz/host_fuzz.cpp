// Fuzz target: arbitrary bytes as the host's standard input, read frame by frame and answered
// against a temporary store, as the long-running host does.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bin/corvella_host/framing.h"
#include "bin/corvella_host/requests.h"

namespace {

namespace fs = std::filesystem;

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
    auto value = nlohmann::json::parse(out.substr(4, n), nullptr, false);
    if (!value.is_object() || !value.contains("type")) std::abort();
    out.remove_prefix(4 + n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = make_store_folder();
  static const fs::path store = folder / "storage.json";
  // Every input starts from the same small store.
  std::error_code ec;
  fs::remove(folder / "storage.json.bak", ec);
  static const std::string seed =
      R"({"corvella_active_template":"a","corvella_last_modified":100.0,"corvella_templates":[)"
      R"({"id":"a","name":"Sea","revision":3,"colors":[{"id":"c","hex":"#123456","name":"Deep"}]},)"
      R"({"id":"t","deleted":true}]})";
  FILE* f = std::fopen(store.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(seed.data(), 1, seed.size(), f);
  std::fclose(f);

  corvella::StringMessageSink out;
  corvella::HostContext context;
  context.storage_path = store;
  context.desktop_running = [] { return false; };
  context.now_millis = [] { return 1734567890123.0; };
  context.out = &out;

  corvella::MemoryReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  while (auto message = corvella::read_message(reader)) corvella::handle_request(context, *message);
  check_replies(out.out);
  return 0;
}
