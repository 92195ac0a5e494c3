// Several computers with their own stores and clocks share one sync folder through a relay
// that plays the cloud service: it delays, reorders and partly delivers files, tears files in
// transit, and keeps both versions of a file two computers wrote at once, as cloud clients do.
// Folder writes fail now and then (EIO, ENOSPC) and computers stop between the steps of a cycle.
// Each seeded schedule ends in a quiet phase; then every store and the folder must hold the same
// palettes, no user edit may be lost unless a later user action replaced it, and no palette may
// be gone that a user did not delete. Prints "N passed, N failed".
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "storage/store_access.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"
#include "sync/enable_storage.h"
#include "sync/sync_cycle.h"
#include "sync/uuid_text.h"
#include "sync_sim/support.h"

namespace corvella::sim {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Thrown by the checkpoint hook that cycle() installs and caught in cycle() itself. The remaining
// steps of the sync are skipped, but destructors still run, unlike in a real power cut.
struct Crash {};  // a computer stopping in the middle of a cycle

// A file that cannot be read and an empty one look the same here, so download() asks fs::exists
// first where the difference matters.
std::string read_or_empty(const fs::path& p) {
  Result<std::string> r = read_whole_file(p);
  return r ? *r : std::string();
}

// The key of a palette's content as the user made it: its name without the suffixes conflict
// copies add, and its colours.
std::string content_key(const Json& entry) {
  std::string name = entry.value("name", "");
  const std::string suffix = " (Conflict)";
  // Loops because a copy of a copy has the suffix twice: "P3 (Conflict) (Conflict)" becomes "P3".
  while (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  // Ids are left out on purpose of the comparison: a palette and its conflict copy share one key,
  // for example "P3|c2:#00FF00,c1:#112233,". The order of the colours counts.
  std::string key = name + "|";
  if (entry.contains("colors") && entry["colors"].is_array())
    for (const Json& c : entry["colors"]) key += c.value("name", "") + ":" + c.value("hex", "") + ",";
  return key;
}

// One seeded run. Each device has its own store and its own copy of the sync folder, and server_
// is the relay's state between them. The user actions record what they create, replace and delete,
// and check() compares those records with the final stores. Random choices come from rng_, so
// adding, removing or reordering a draw changes the course of every seed.
class Schedule {
 public:
  Schedule(unsigned seed, const fs::path& base) : rng_(seed), base_(base / ("s" + std::to_string(seed))) {
    fs::remove_all(base_);
    // Two to four computers.
    int count = 2 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < count; ++i) {
      devices_.push_back(std::make_unique<Device>(i, base_, rng_));
      // The hook keeps a pointer to this schedule, so the object must not be moved or copied once
      // it is built.
      devices_.back()->ctx.make_id = [this] { return new_id(); };  // conflict copies too follow the seed
    }
  }
  ~Schedule() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Runs the schedule; an empty text means every check held.
  std::string run() {
    for (auto& d : devices_) {
      // Each store starts with zero to two palettes, made before sync is enabled. create() takes
      // storage_mutex() itself through save_palettes(), and a std::mutex cannot be locked twice by
      // one thread, so the lock below must come after this loop.
      for (int n = static_cast<int>(rng_() % 3); n > 0; --n) create(*d);
      std::lock_guard<std::mutex> g(storage_mutex());
      if (Status s = enable_sync_storage(d->store, kStorageLockTimeout, d->ctx.device_id, d->wall, true); !s)
        return "enable failed: " + s.error();
    }
    // Between 30 and 69 steps.
    int steps = 30 + static_cast<int>(rng_() % 40);
    for (int i = 0; i < steps; ++i) step(true);
    // Quiet phase: no faults, everything delivered, every computer syncs a few times.
    for (int round = 0; round < 6; ++round) {
      // Local changes go up first, because download() leaves a file alone while it differs from
      // what the relay last saw there. The cycle then works on the newest files, and its results
      // go up at once. The closing loop brings the later computers' uploads to the earlier ones,
      // whose next cycle comes in the following round.
      for (auto& d : devices_) {
        upload(*d, false);
        download(*d, false);
        cycle(*d, false);
        upload(*d, false);
      }
      for (auto& d : devices_) download(*d, false);
    }
    return check();
  }

 private:
  // The context points at the clock and the faults inside the same object, and the clock's lambda
  // keeps this, so a Device must stay at one address; the vector holds it through a unique_ptr.
  // The two relay maps differ on purpose of use: base decides whether the server has something
  // newer, known whether the file was changed here.
  struct Device {
    int index;
    fs::path store, root;
    double wall;
    SyncClock clock;
    SyncFaults faults;
    SyncContext ctx;
    std::map<std::string, int> base;            // relay: server version this folder holds of each file
    std::map<std::string, std::string> known;   // relay: content it last saw or put in this folder

    Device(int i, const fs::path& dir, std::mt19937& rng)
        : index(i), store(dir / ("store" + std::to_string(i)) / "storage.json"), root(dir / ("cloud" + std::to_string(i))),
          wall(1.7e12 + static_cast<double>(rng() % 100000)) {
      fs::create_directories(store.parent_path());
      (void)ensure_sync_folder(root);
      // Wall time is simulated and starts at a different point on each computer, while the steady
      // clock below is the real one.
      clock.wall_ms = [this] { return wall; };
      clock.steady = [] { return std::chrono::steady_clock::now(); };
      ctx.storage_path = store;
      ctx.root = root;
      ctx.device_id = "DEVICE-" + std::to_string(i);
      ctx.device_name = "computer " + std::to_string(i);
      ctx.clock = &clock;
      ctx.faults = &faults;
    }
    fs::path folder() const { return sync_folder_path(root); }
  };

  std::mt19937 rng_;
  fs::path base_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<std::string, std::pair<std::string, int>> server_;  // path under "Corvella Sync" -> content, version
  // One counter serves all files, so a file that was erased and uploaded again gets a number that
  // no folder has recorded for it.
  int version_ = 0;
  int palette_counter_ = 0;
  // check() expects every created key that was not replaced to be in some store at the end.
  // Deleting a palette also counts as replacing its content.
  std::set<std::string> created_keys_, replaced_keys_, deleted_ids_;
  std::map<std::string, std::string> seen_ids_;  // every palette id seen in a store -> its last content
  std::string failure_;

  // Draws a number even when p is 0, where the result is false, because the range starts at 0 and
  // the comparison is strict.
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <class T>
  T& pick(std::vector<T>& v) { return v[rng_() % v.size()]; }
  // The fixed digits 4 and 8 in the third and fourth groups give the layout of a random UUID,
  // which check() requires of file names. The last group joins 32 and 16 random bits into 48,
  // which is twelve hex digits.
  std::string new_id() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-8%03X-%012llX", static_cast<unsigned>(rng_()), static_cast<unsigned>(rng_() & 0xFFFF),
                  static_cast<unsigned>(rng_() & 0xFFF), static_cast<unsigned>(rng_() & 0xFFF),
                  static_cast<unsigned long long>(rng_()) << 16 | (rng_() & 0xFFFF));
    return std::string(buf);
  }
  std::string hex() {
    // "#", six digits and the terminating zero fill the eight bytes exactly.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(rng_() & 0xFFFFFF));
    return buf;
  }

  Json palettes(Device& d) {
    StorageMap m = read_storage(d.store);
    auto it = m.find(kKeyTemplates);
    return it != m.end() && it->second.is_array() ? it->second : Json::array();
  }
  // Runs after every step and every cycle, so palettes that arrive by sync are recorded too. Ids
  // are upper-cased because the page's are lower-case while conflict copies get upper-case ones.
  void note_ids(Device& d) {
    for (const Json& e : palettes(d))
      if (e.contains("id") && e["id"].is_string()) seen_ids_[upper_case(e["id"].get<std::string>())] = content_key(e);
  }
  void save_palettes(Device& d, const Json& list) {
    std::lock_guard<std::mutex> g(storage_mutex());
    StorageMap values{{kKeyTemplates, list}};
    // A failed write does not stop the schedule; the text is kept and check() reports it before
    // anything else.
    if (Status s = set_storage_values(d.store, kStorageLockTimeout, values); !s) failure_ = "user write failed: " + s.error();
  }

  // ---- user actions, as the page performs them ----
  void create(Device& d) {
    Json list = palettes(d);
    std::string id = new_id();
    std::transform(id.begin(), id.end(), id.begin(), ::tolower);  // the page makes lower-case ids
    Json colours = Json::array();
    for (int n = 1 + static_cast<int>(rng_() % 3); n > 0; --n)
      colours.push_back({{"id", new_id()}, {"name", "c" + std::to_string(n)}, {"hex", hex()}, {"isAutoNamed", false},
                         {"isLocked", false}, {"dividerBefore", false}, {"dividerLabel", ""}});
    Json entry = {{"id", id}, {"name", "P" + std::to_string(palette_counter_++)}, {"colors", colours}, {"isLocked", false}};
    list.push_back(entry);
    created_keys_.insert(content_key(entry));
    save_palettes(d, list);
  }
  void edit(Device& d) {
    Json list = palettes(d);
    if (list.empty()) return create(d);
    Json& entry = list[rng_() % list.size()];
    // entry refers into the list, so the old key must be taken before the change below and the new
    // one after it.
    replaced_keys_.insert(content_key(entry));
    if (chance(0.5) || !entry.contains("colors") || entry["colors"].empty())
      entry["name"] = "P" + std::to_string(palette_counter_++);
    else
      entry["colors"][rng_() % entry["colors"].size()]["hex"] = hex();
    created_keys_.insert(content_key(entry));
    save_palettes(d, list);
  }
  void remove(Device& d) {
    Json list = palettes(d);
    // With fewer than two palettes the action becomes an edit, which in turn becomes a creation if
    // the store is empty.
    if (list.size() < 2) return edit(d);  // the bar always keeps one palette
    size_t i = rng_() % list.size();
    // Two records are needed: the key excuses the missing content in the search for lost edits,
    // the id excuses the missing palette in the search for vanished ones.
    replaced_keys_.insert(content_key(list[i]));
    deleted_ids_.insert(upper_case(list[i].value("id", "")));
    list.erase(list.begin() + static_cast<long>(i));
    save_palettes(d, list);
  }

  // ---- a sync cycle, with faults ----
  void cycle(Device& d, bool faults) {
    d.wall += 500 + static_cast<double>(rng_() % 3000);
    if (faults) {
      // In about three of ten cycles each write fails with a chance of 0.3; in the others none
      // does. Crashes are drawn separately below: in a fifth of the cycles each checkpoint stops
      // the computer with a chance of 0.25.
      double fail = chance(0.3) ? 0.3 : 0.0;
      d.faults.write_error = [this, fail](const fs::path&) -> std::optional<std::string> {
        if (!chance(fail)) return std::nullopt;
        return chance(0.5) ? "Input/output error" : "No space left on device";
      };
      double crash = chance(0.2) ? 0.25 : 0.0;
      d.faults.checkpoint = [this, crash](std::string_view) {
        if (chance(crash)) throw Crash{};
      };
    } else {
      // The hooks of an earlier faulty cycle are still in the device, so a quiet cycle must clear
      // them.
      d.faults = {};
    }
    // The result is ignored because failed cycles are part of the simulation; what counts is the
    // state that check() finds at the end.
    try {
      (void)run_sync(d.ctx, false);
    } catch (const Crash&) {
    }
    // Needed after a crash as well, since the store may have changed before it.
    note_ids(d);
  }

  // ---- the relay ----
  std::vector<std::string> folder_files(Device& d) {
    std::vector<std::string> out;
    if (fs::exists(d.folder() / kManifestFileName)) out.push_back(kManifestFileName);
    // With the error code, a missing templates folder gives an empty listing instead of an
    // exception.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(d.folder() / kTemplatesFolderName, ec)) {
      std::string name = e.path().filename().string();
      if (e.path().extension() == ".json") out.push_back(std::string(kTemplatesFolderName) + "/" + name);
    }
    // Directory order is unspecified, and upload() draws a chance per file, so without sorting the
    // same seed could take another course.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string copy_name(const std::string& path) {
    // Cuts off the five characters of ".json". For "X.json" the candidates are "X (conflicted
    // copy).json", then "X (2).json", "X (3).json" and so on, until a name is free on the server.
    std::string stem = path.substr(0, path.size() - 5);
    for (int n = 1;; ++n) {
      std::string candidate = stem + (n == 1 ? " (conflicted copy)" : " (" + std::to_string(n) + ")") + ".json";
      if (!server_.count(candidate)) return candidate;
    }
  }

  void upload(Device& d, bool partial) {
    std::vector<std::string> present = folder_files(d);
    for (const std::string& f : present) {
      if (partial && chance(0.4)) continue;
      std::string content = read_or_empty(d.folder() / f);
      auto known = d.known.find(f);
      // The relay itself put this content here or has already sent it, so there is nothing to
      // upload.
      if (known != d.known.end() && known->second == content) continue;
      auto on_server = server_.find(f);
      // In step means that nobody else wrote the file since this folder last matched the server:
      // either neither side has it on record, or the recorded version is the server's current one.
      // If the folder holds version 4 and the server has 6, the upload is a conflict.
      bool in_step = on_server == server_.end() ? !d.base.count(f) : d.base.count(f) && d.base[f] == on_server->second.second;
      // The manifest never gets a conflict copy; its last writer wins.
      if (in_step || f == kManifestFileName) {
        server_[f] = {content, ++version_};
      } else if (chance(0.5)) {
        server_[copy_name(f)] = {content, ++version_};  // this upload lost the race
        // Only known is updated. With base still behind the server, the next download() sees an
        // unchanged local file and replaces it with the winner's content.
        d.known[f] = content;
        continue;
      } else {
        server_[copy_name(f)] = on_server->second;  // the other one lost the race
        server_[f] = {content, ++version_};
      }
      // In both branches that reach this line, version_ is the number just given to this file.
      d.base[f] = version_;
      d.known[f] = content;
    }
    // Files the relay knew that are now missing were deleted on this computer, for example by its
    // sync cycle.
    for (auto it = d.known.begin(); it != d.known.end();) {
      const std::string f = it->first;
      if (std::find(present.begin(), present.end(), f) != present.end() || (partial && chance(0.4))) {
        ++it;
        continue;
      }
      auto on_server = server_.find(f);
      // The deletion reaches the server only if the server still has the version this folder held.
      // After a newer upload by another computer the file stays, and since its base is forgotten
      // below, download() brings it back.
      if (on_server != server_.end() && d.base.count(f) && d.base[f] == on_server->second.second) server_.erase(on_server);
      d.base.erase(f);
      it = d.known.erase(it);
    }
  }

  void download(Device& d, bool partial) {
    for (const auto& [f, file] : server_) {
      if (d.base.count(f) && d.base[f] == file.second) continue;
      if (partial && chance(0.5)) continue;
      fs::path target = d.folder() / f;
      std::string here = fs::exists(target) ? read_or_empty(target) : std::string();
      // Overwriting here would lose a local change before the relay has seen it; upload() decides
      // later which version keeps the name.
      if (fs::exists(target) && (!d.known.count(f) || d.known[f] != here)) continue;  // changed here: upload first
      if (partial && chance(0.15)) {  // a file caught half written
        std::string torn = file.first.substr(0, file.first.size() / 2);
        testing::write_text(target, torn);
        // Recording the torn text in known keeps it from being uploaded as a local change. base is
        // left alone, so a later download still finds the file out of date and fetches it whole.
        d.known[f] = torn;
        continue;
      }
      testing::write_text(target, file.first);
      d.known[f] = file.first;
      d.base[f] = file.second;
    }
    // Files this folder once received that the server no longer has were deleted on another
    // computer.
    for (auto it = d.base.begin(); it != d.base.end();) {
      const std::string f = it->first;
      if (server_.count(f) || (partial && chance(0.5))) {
        ++it;
        continue;
      }
      fs::path target = d.folder() / f;
      // The local file goes only if it is unchanged. A changed one stays, and with its base erased
      // the next upload() sends it as a new file.
      if (read_or_empty(target) == d.known[f]) {
        std::error_code ec;
        fs::remove(target, ec);
        d.known.erase(f);
      }
      it = d.base.erase(it);
    }
  }

  void step(bool faults) {
    Device& d = *pick(devices_);
    double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    // Only the acting computer's clock moves, by up to two seconds, so the clocks drift apart.
    d.wall += static_cast<double>(rng_() % 2000);
    // The shares are 12% create, 20% edit, 6% remove, 24% sync cycle, 19% upload and 19% download.
    if (roll < 0.12) create(d);
    else if (roll < 0.32) edit(d);
    else if (roll < 0.38) remove(d);
    else if (roll < 0.62) cycle(d, faults);
    else if (roll < 0.81) upload(d, true);
    else download(d, true);
    note_ids(d);
  }

  // ---- the checks ----
  std::string check() {
    if (!failure_.empty()) return failure_;
    std::map<std::string, std::string> reference;  // upper id -> content hash
    std::set<std::string> final_keys, final_ids;
    for (size_t i = 0; i < devices_.size(); ++i) {
      std::map<std::string, std::string> mine;
      for (const Json& e : palettes(*devices_[i])) {
        std::string id = upper_case(e.value("id", ""));
        // Ids are compared in upper case, so the same id written in two cases counts as held
        // twice.
        if (mine.count(id)) return "device " + std::to_string(i) + " holds " + id + " twice";
        mine[id] = entry_content_hash(e);
        final_keys.insert(content_key(e));
        final_ids.insert(id);
      }
      // Device 0 is the measure for the others and for the folder. Hashes are compared, so a name
      // that differs only by a conflict suffix still counts as a difference.
      if (i == 0) reference = mine;
      if (mine != reference && std::getenv("SYNC_SIM_VERBOSE")) {
        for (const auto& [id, h] : mine)
          if (!reference.count(id) || reference[id] != h) std::cout << "  device " << i << " differs on " << id << "\n";
        for (const auto& [id, h] : reference)
          if (!mine.count(id)) std::cout << "  device " << i << " lacks " << id << "\n";
      }
      if (mine != reference)
        return "device " + std::to_string(i) + " holds " + std::to_string(mine.size()) + " palettes, device 0 holds " +
               std::to_string(reference.size()) + " (or their contents differ)";
    }
    std::map<std::string, std::string> folder;
    for (const auto& [f, file] : server_) {
      if (f == kManifestFileName) continue;
      Result<SyncableTemplate> r = syncable_template_from_json(file.first);
      std::string stem = fs::path(f).stem().string();
      // A conflict copy such as "X (conflicted copy).json" has a stem that is not a UUID, so one
      // that no cycle has merged and removed fails here.
      if (!is_uuid_text(stem)) return "a stray file stayed in the folder: " + f;
      if (!r) return "an unreadable file stayed in the folder: " + f;
      // Tombstones may remain in the folder, but they must not count as palettes, since the stores
      // no longer hold them.
      if (!r->deleted) folder[upper_case(r->id)] = r->content_hash;
    }
    if (folder != reference) return "the folder's palettes differ from the stores'";
    // A key found in any store is enough: the edit may survive under another id or with a conflict
    // suffix.
    for (const std::string& key : created_keys_)
      if (!replaced_keys_.count(key) && !final_keys.count(key)) return "an edit was lost: " + key;
    // A palette is gone rightly when a user deleted it, or when its twin (same content, other id)
    // took its place.
    for (const auto& [id, key] : seen_ids_)
      if (!final_ids.count(id) && !deleted_ids_.count(id) && !final_keys.count(key))
        return "a palette no user deleted is gone: " + id;
    return {};
  }
};

}  // namespace corvella::sim

// Takes the first seed and the number of seeds, by default 1 and 300. A failing seed 57 can be run
// alone with the arguments "57 1".
int main(int argc, char** argv) {
  unsigned first = 1, count = 300;
  if (argc > 1) first = static_cast<unsigned>(std::stoul(argv[1]));
  if (argc > 2) count = static_cast<unsigned>(std::stoul(argv[2]));
  // On Linux /dev/shm is kept in memory, which spares the disk the many small writes.
  std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                   : std::filesystem::temp_directory_path();
  base /= "corvella-sync-sim-" + std::to_string(getpid());
  if (const char* watch = std::getenv("SYNC_SIM_LOG")) {
    std::string needle = watch;
    // The sink keeps its own copy of the text, because it is called long after this block has
    // ended.
    corvella::set_log_sink([needle](const corvella::LogRecord& r) {
      if (r.text.find(needle) != std::string::npos) std::cout << "  log: " << r.text << "\n";
    });
  }
  int passed = 0, failed = 0;
  for (unsigned seed = first; seed < first + count; ++seed) {
    std::string problem;
    {
      // The inner block destroys the schedule, and with it its folder, before the next seed
      // starts.
      corvella::sim::Schedule schedule(seed, base);
      problem = schedule.run();
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      std::cout << "seed " << seed << ": " << problem << "\n";
    }
  }
  std::filesystem::remove_all(base);
  std::cout << passed << " passed, " << failed << " failed\n";
  // A non-zero exit code lets a test runner see the failure without reading the output.
  return failed == 0 ? 0 : 1;
}
