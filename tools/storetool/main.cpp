// corvella-storetool: a small driver for the store of $XDG_DATA_HOME, used by process
// tests and reviewers.
//   get KEY...         prints a JSON object of those keys
//   set JSON           sets the keys of a JSON object (5-second lock); errors exit 1
//   hash FILE          prints the content hash of a palette {"name", "colors"}
//   hold-lock SECONDS  holds storage.json.lock, printing "locked" once it is held
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/simd_reader.h"
#include "platform/file_ops.h"
#include "platform/padded_file.h"
#include "storage/content_hash.h"
#include "storage/data_folder.h"
#include "storage/known_store.h"
#include "storage/memory_reuse.h"
#include "storage/store_access.h"

using namespace corvella;

namespace {

int usage() {
  std::cerr << "usage: corvella-storetool get KEY... | set JSON | hash FILE | hold-lock SECONDS\n";
  return 2;
}

// Memory set aside for a `get` of a long store: the buffers of the parsers that check it run
// by run and the pieces of the answer.
constexpr std::size_t kRoomForGet = std::size_t{16} << 20;

int fail(const std::string& text) {
  std::cout << text << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory_for_reuse();
  if (argc < 2) return usage();
  const std::string command = argv[1];

  if (command == "hash") {
    if (argc != 3) return usage();
    auto bytes = read_whole_file(argv[2]);
    if (!bytes) return fail(bytes.error());
    auto value = parse_json(bytes.value());
    if (!value) return fail(value.error());
    if (!value.value().is_object()) return fail("the palette must be a JSON object");
    const auto& palette = value.value();
    auto name_it = palette.find("name");
    if (name_it == palette.end() || !name_it->is_string()) return fail("the palette needs a text name");
    auto colors_it = palette.find("colors");
    if (colors_it == palette.end()) return fail("the palette needs colors");
    auto colors = syncable_colors_from_json(*colors_it);
    if (!colors) return fail(colors.error());
    std::cout << template_content_hash(name_it->get<std::string>(), colors.value()) << std::endl;
    return 0;
  }

  auto folder = ensure_app_data_folder();
  if (!folder) return fail(folder.error());
  const auto path = storage_path_in(folder.value());

  if (command == "get") {
    // A store that reads as it is: its values written straight from the parse, in pieces.
    // A long store is checked on several threads, each taking its parser's buffers from this
    // one heap, as the answer's pieces do.
    std::error_code size_error;
    const auto store_size = std::filesystem::file_size(path, size_error);
    if (!size_error && store_size >= kLongTextAnsweredInRuns) make_room_for_one_transaction(kRoomForGet);
    if (&file_system() == &system_file_system()) {
      if (auto bytes = read_file_padded(path, kJsonTextPadding)) {
        const std::vector<std::string> keys(argv + 2, argv + argc);
        const auto to_stdout = [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); };
        if (write_members_compact(bytes->bytes(), true, keys, to_stdout)) {
          std::fputc('\n', stdout);
          std::fflush(stdout);
          return 0;
        }
      }
    }
    // Otherwise the store's own reading (the backup, a damaged store kept aside). The stored
    // texts without their layout's whitespace are the values' compact texts.
    const Result<StoreDocument> loaded = read_storage_checked(path);
    if (!loaded) return fail(loaded.error());
    const StoreDocument& doc = *loaded;
    std::set<std::string> keys(argv + 2, argv + argc);
    std::string scratch;
    std::string piece = "{";
    bool first = true;
    for (const std::string& key : keys) {
      auto text = doc.text_of(key);
      if (!text) continue;
      if (!first) piece += ',';
      first = false;
      append_json_string(piece, key);
      piece += ':';
      std::fwrite(piece.data(), 1, piece.size(), stdout);
      const std::string_view compact = json_without_whitespace(*text, scratch);
      std::fwrite(compact.data(), 1, compact.size(), stdout);
      piece.clear();
    }
    piece += "}\n";
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fflush(stdout);
    return 0;
  }

  if (command == "set") {
    if (argc != 3) return usage();
    // The store's text, the parser's buffers, the new text and its fingerprint's text.
    std::error_code size_error;
    const auto store_size = std::filesystem::file_size(path, size_error);
    if (!size_error) make_room_for_one_transaction(std::min<std::uintmax_t>(store_size * 12, 240u << 20));
    // One change, then the process ends: nothing is kept in memory after the save, and a long
    // store is checked run by run.
    save_without_keeping();
    read_long_texts_in_runs();
    auto value = parse_json(argv[2]);
    if (!value) return fail(value.error());
    if (!value.value().is_object()) return fail("set takes a JSON object");
    StorageMap values;
    for (auto& [key, item] : value.value().items()) values.emplace(key, item);
    std::lock_guard<std::mutex> guard(storage_mutex());
    auto saved = set_storage_values(path, kStorageLockTimeout, values);
    if (!saved) return fail(saved.error());
    return 0;
  }

  if (command == "hold-lock") {
    if (argc != 3) return usage();
    const double seconds = std::atof(argv[2]);
    auto lock = open_storage_lock(path);
    if (!lock) return fail(lock.error());
    if (auto s = acquire_storage_lock_blocking(lock.value()); !s) return fail(s.error());
    std::cout << "locked" << std::endl;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    release_storage_lock(lock.value());
    return 0;
  }

  return usage();
}
