/*
 * Holds messages about the store in one process-wide list until they are taken for the page.
 * Telling adds a text, taking empties the list, and a running count lets the store watcher notice
 * news without taking it; one mutex guards both. The other functions only build sentences.
 */
#include "storage/store_notices.h"

#include <algorithm>
#include <mutex>

namespace corvella {
namespace {

constexpr std::size_t kMostWaiting = 8;

struct Waiting {
  std::mutex mutex;
  std::vector<std::string> texts;
  // Does not fall when texts are taken or dropped, so a changed value means news.
  std::uint64_t told = 0;
};

Waiting& waiting() {
  static Waiting w;
  return w;
}

}  // namespace

void tell_user_about_store(std::string text) {
  Waiting& w = waiting();
  std::lock_guard<std::mutex> guard(w.mutex);
  // A repeat leaves the count alone too; once taken, the same text can be kept again.
  if (std::find(w.texts.begin(), w.texts.end(), text) != w.texts.end()) return;
  // A ninth text pushes out the oldest of eight.
  if (w.texts.size() >= kMostWaiting) w.texts.erase(w.texts.begin());
  w.texts.push_back(std::move(text));
  ++w.told;
}

std::vector<std::string> take_store_notices() {
  Waiting& w = waiting();
  std::lock_guard<std::mutex> guard(w.mutex);
  std::vector<std::string> out;
  out.swap(w.texts);
  return out;
}

std::uint64_t store_notices_told() {
  Waiting& w = waiting();
  std::lock_guard<std::mutex> guard(w.mutex);
  return w.told;
}

std::string restored_from_backup_text(const std::filesystem::path& kept) {
  if (kept.empty()) return "Your palettes were restored from the backup.";
  return "Your palettes were restored from the backup; the damaged file was kept as " + kept.string() + ".";
}

std::string restored_as_last_seen_text(const std::filesystem::path& kept) {
  if (kept.empty()) return "Your palettes were restored as Corvella last saw them.";
  return "Your palettes were restored as Corvella last saw them; the damaged file was kept as " + kept.string() + ".";
}

std::string unwritable_data_folder_text(const std::filesystem::path& folder, std::string_view reason) {
  return "Corvella cannot save in its data folder " + folder.string() + ": " + std::string(reason) +
         ". Changes you make will not be kept.";
}

}  // namespace corvella
