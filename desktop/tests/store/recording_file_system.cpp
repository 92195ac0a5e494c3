/*
 * Models a disk in memory as numbered nodes, each holding a current and a durable version of its
 * data and entries. A changing operation turns its handle into a node, passes begin_change for the
 * cut and fault checks, edits the current version and queues that edit in pending_ until a flush
 * covers it. Flushes copy current to durable and drop the queued changes they settle. after_cut
 * builds a second disk from the durable versions plus chosen groups. Nodes stay in the map when
 * their names go, so open handles and durable entries can still refer to them.
 */
#include "store/recording_file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace corvella::testing {
namespace {

// Node numbers and change times never repeat in a test process, so nothing that remembers
// a file by its identity can mistake one disk for another.
std::atomic<std::uint64_t> next_node{1};
std::atomic<std::int64_t> clock_ticks{1};

Error system_error(int err) { return make_error(error_number_text(err)); }

}  // namespace

RecordingFileSystem::RecordingFileSystem(std::filesystem::path root) : root_(std::move(root)) {
  root_node_ = new_node(true);
}

std::uint64_t RecordingFileSystem::new_node(bool folder) {
  const std::uint64_t id = next_node++;
  nodes_[id].folder = folder;
  touch(id);
  return id;
}

void RecordingFileSystem::touch(std::uint64_t node) { nodes_[node].changed = clock_ticks++; }

// With root "/t", the path "/t/data/x" becomes "data/x" and takes two lookups, "/t" itself becomes
// "." and gives the root node, and "/u" becomes "../u" and is refused with EACCES.
Result<std::uint64_t> RecordingFileSystem::node_of(const std::filesystem::path& path) const {
  const std::filesystem::path rel = path.lexically_normal().lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return system_error(EACCES);
  std::uint64_t node = root_node_;
  for (const auto& part : rel) {
    if (part == ".") continue;
    const Node& n = nodes_.at(node);
    // Tested before the lookup, so a path that leads through a file gives ENOTDIR rather than
    // ENOENT.
    if (!n.folder) return system_error(ENOTDIR);
    auto it = n.entries.find(part.string());
    if (it == n.entries.end()) return system_error(ENOENT);
    node = it->second;
  }
  return node;
}

Result<std::uint64_t> RecordingFileSystem::folder_node(Folder folder) const {
  auto it = handles_.find(folder);
  if (it == handles_.end()) return system_error(EBADF);
  return it->second;
}

// An unknown handle fails before begin_change and uses up no operation number. Checks that callers
// make afterwards, such as EEXIST, come after the counting, so a call refused there has still
// moved the counter.
Result<std::uint64_t> RecordingFileSystem::changing_node(Folder handle, bool is_write) {
  Result<std::uint64_t> node = folder_node(handle);
  if (!node) return node;
  if (Status s = begin_change(is_write); !s) return make_error(s.error());
  return node;
}

// Goes past begin_change and pending_, so set-up is not counted and cannot set off a planned
// fault.
void RecordingFileSystem::put(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path rel = path.lexically_normal().lexically_relative(root_);
  std::uint64_t node = root_node_;
  std::vector<std::string> parts;
  for (const auto& p : rel) parts.push_back(p.string());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // This reference outlives the new_node call below because inserting into a std::map does not
    // move its elements.
    auto& entries = nodes_[node].entries;
    auto it = entries.find(parts[i]);
    std::uint64_t next = it != entries.end() ? it->second : new_node(!last);
    entries[parts[i]] = next;
    nodes_[node].durable_entries = entries;
    node = next;
  }
  nodes_[node].data = nodes_[node].durable_data = bytes;
  touch(node);
}

std::optional<std::string> RecordingFileSystem::get(const std::filesystem::path& path) const {
  Result<std::uint64_t> node = node_of(path);
  if (!node || nodes_.at(*node).folder) return std::nullopt;
  return nodes_.at(*node).data;
}

std::vector<std::string> RecordingFileSystem::names(const std::filesystem::path& folder) const {
  std::vector<std::string> out;
  Result<std::uint64_t> node = node_of(folder);
  if (!node || !nodes_.at(*node).folder) return out;
  for (const auto& [name, id] : nodes_.at(*node).entries) out.push_back(name);
  return out;
}

RecordingFileSystem RecordingFileSystem::after_cut(std::uint64_t kept) const {
  // The new disk starts with no handles, a zero counter and no cut or fault planned. The root node
  // its constructor made is discarded when nodes_ is replaced.
  RecordingFileSystem out(root_);
  out.root_node_ = root_node_;
  out.nodes_ = nodes_;
  out.second_names_ = second_names_;
  for (auto& [id, node] : out.nodes_) {
    node.data = node.durable_data;
    node.entries = node.durable_entries;
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    // With kept = 5 (binary 101), changes 0 and 2 are replayed and change 1 is lost. The cap also
    // keeps the shift below 64, where it would be undefined.
    if (!((kept >> std::min<std::size_t>(i, 63)) & 1)) continue;
    for (const Change& c : pending_[i]) {
      Node& node = out.nodes_[c.node];
      if (!c.entry) {
        // A change holds the whole content after its write, not the added piece: after writing
        // "ab" and then "cd", keeping just the second change still gives "abcd".
        node.data = c.data;
      } else if (c.target) {
        // Only the name comes back here. A file created, written and renamed without a flush is
        // empty if the rename alone is kept.
        node.entries[c.name] = *c.target;
      } else {
        node.entries.erase(c.name);
      }
    }
  }
  // What survived counts as flushed on the new disk. Node numbers carry over from the old one, so
  // the new change time is what tells a file apart from its state before the cut.
  for (auto& [id, node] : out.nodes_) {
    node.durable_data = node.data;
    node.durable_entries = node.entries;
    node.changed = clock_ticks++;
  }
  return out;
}

// The cut is tested before counting, so refused operations leave changes_ where it is. If changes_
// is 5 and cut_power_after(2) sets cut_after_ to 7, two more operations pass and the third fails.
// A planned fault is counted and strikes once, since the counter then moves past fail_at_; the
// default of 0 is never reached because the counter is at least 1 here.
Status RecordingFileSystem::begin_change(bool is_write) {
  short_write_now_ = false;
  if (changes_ >= cut_after_) return system_error(EIO);
  ++changes_;
  if (changes_ == fail_at_) {
    if (fail_kind_ == FaultKind::io_error) return system_error(EIO);
    // Reports success so that write can store its half and return the error itself. For operations
    // other than a write, this kind falls through to ENOSPC.
    if (fail_kind_ == FaultKind::short_write && is_write) {
      short_write_now_ = true;
      return {};
    }
    return system_error(ENOSPC);
  }
  return {};
}

Result<FileSystem::Folder> RecordingFileSystem::open_folder(const std::filesystem::path& path) {
  // Reads fail after the cut as well, but they do not advance the counter.
  if (changes_ >= cut_after_) return system_error(EIO);
  Result<std::uint64_t> node = node_of(path);
  if (!node) return make_error(node.error());
  if (!nodes_.at(*node).folder) return system_error(ENOTDIR);
  // A handle leads to a node, not a path, so it still reaches the same node after a rename or
  // removal. Files and folders draw from one number sequence, and numbers are not reused.
  handles_[next_handle_] = *node;
  return next_handle_++;
}

Result<FileSystem::Folder> RecordingFileSystem::open_subfolder(Folder parent, std::string_view name) {
  if (changes_ >= cut_after_) return system_error(EIO);
  Result<std::uint64_t> dir = folder_node(parent);
  if (!dir) return make_error(dir.error());
  const auto& entries = nodes_.at(*dir).entries;
  auto it = entries.find(std::string(name));
  if (it == entries.end()) return system_error(ENOENT);
  if (!nodes_.at(it->second).folder) return make_error(std::string(name) + " is not a folder");
  handles_[next_handle_] = it->second;
  return next_handle_++;
}

void RecordingFileSystem::close_folder(Folder folder) { handles_.erase(folder); }

Result<FileInfo> RecordingFileSystem::inspect(Folder folder, std::string_view name) {
  if (changes_ >= cut_after_) return system_error(EIO);
  Result<std::uint64_t> dir = folder_node(folder);
  if (!dir) return make_error(dir.error());
  const auto& entries = nodes_.at(*dir).entries;
  auto it = entries.find(std::string(name));
  // A missing name is a successful answer with a default FileInfo, while read_file reports ENOENT
  // for it.
  if (it == entries.end()) return FileInfo{};
  const Node& n = nodes_.at(it->second);
  FileInfo info;
  info.kind = n.folder ? FileKind::folder : FileKind::regular;
  info.size = n.data.size();
  info.identity = it->second;
  info.changed_ns = n.changed;
  return info;
}

Result<std::string> RecordingFileSystem::read_file(Folder folder, std::string_view name, std::uint64_t limit) {
  if (changes_ >= cut_after_) return system_error(EIO);
  Result<std::uint64_t> dir = folder_node(folder);
  if (!dir) return make_error(dir.error());
  const auto& entries = nodes_.at(*dir).entries;
  auto it = entries.find(std::string(name));
  if (it == entries.end()) return system_error(ENOENT);
  const Node& n = nodes_.at(it->second);
  if (n.folder) return make_error("not a regular file");
  // Returns up to one byte more than the limit, so a caller can tell a file that is too long from
  // one that just fits: with limit 10, a 25-byte file gives 11 bytes.
  return n.data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(n.data.size(), limit + 1)));
}

Result<std::vector<std::string>> RecordingFileSystem::list(Folder folder) {
  if (changes_ >= cut_after_) return system_error(EIO);
  Result<std::uint64_t> dir = folder_node(folder);
  if (!dir) return make_error(dir.error());
  std::vector<std::string> out;
  for (const auto& [name, id] : nodes_.at(*dir).entries) out.push_back(name);
  return out;
}

Status RecordingFileSystem::make_subfolder(Folder parent, std::string_view name) {
  Result<std::uint64_t> dir = changing_node(parent);
  if (!dir) return make_error(dir.error());
  if (nodes_.at(*dir).entries.count(std::string(name))) return system_error(EEXIST);
  const std::uint64_t id = new_node(true);
  nodes_.at(*dir).entries[std::string(name)] = id;
  pending_.push_back({Change{*dir, true, std::string(name), id, {}}});
  return {};
}

Result<FileSystem::File> RecordingFileSystem::create_new(Folder folder, std::string_view name) {
  Result<std::uint64_t> dir = changing_node(folder);
  if (!dir) return make_error(dir.error());
  if (nodes_.at(*dir).entries.count(std::string(name))) return system_error(EEXIST);
  const std::uint64_t id = new_node(false);
  nodes_.at(*dir).entries[std::string(name)] = id;
  touch(*dir);
  // Only the name is queued. The node's durable data starts empty, so flushing the folder but not
  // the file leaves an empty file after a cut.
  pending_.push_back({Change{*dir, true, std::string(name), id, {}}});
  handles_[next_handle_] = id;
  return next_handle_++;
}

Status RecordingFileSystem::write(File file, std::string_view bytes) {
  Result<std::uint64_t> node = changing_node(file, true);
  if (!node) return make_error(node.error());
  Node& n = nodes_.at(*node);
  if (short_write_now_) {
    // Half is rounded down, so 5 bytes store 2. The partial content is queued like a full write
    // and may therefore survive a cut, although the caller gets an error.
    n.data.append(bytes.substr(0, bytes.size() / 2));
    touch(*node);
    pending_.push_back({Change{*node, false, {}, std::nullopt, n.data}});
    return system_error(ENOSPC);
  }
  n.data.append(bytes);
  touch(*node);
  pending_.push_back({Change{*node, false, {}, std::nullopt, n.data}});
  return {};
}

// Settles the contents only; the file's name stays pending until its folder is flushed.
void RecordingFileSystem::make_durable(std::uint64_t node) {
  Node& n = nodes_.at(node);
  n.durable_data = n.data;
  for (Group& g : pending_)
    g.erase(std::remove_if(g.begin(), g.end(), [&](const Change& c) { return !c.entry && c.node == node; }), g.end());
  // Emptied groups must go, because unflushed() and the bits of after_cut count groups by
  // position.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](const Group& g) { return g.empty(); }),
                 pending_.end());
}

Status RecordingFileSystem::flush(File file) {
  Result<std::uint64_t> node = changing_node(file);
  if (!node) return make_error(node.error());
  make_durable(*node);
  return {};
}

Status RecordingFileSystem::close_file(File file) {
  // Does not use changing_node, because the handle has to be dropped even when begin_change
  // refuses. Closing flushes nothing.
  if (!handles_.count(file)) return system_error(EBADF);
  const Status s = begin_change();
  handles_.erase(file);  // closed whatever the outcome, as close(2) does
  return s;
}

Status RecordingFileSystem::rename(Folder folder, std::string_view from, std::string_view to) {
  Result<std::uint64_t> dir = changing_node(folder);
  if (!dir) return make_error(dir.error());
  auto& entries = nodes_.at(*dir).entries;
  auto it = entries.find(std::string(from));
  if (it == entries.end()) return system_error(ENOENT);
  // Copied out because the erase below invalidates the iterator.
  const std::uint64_t id = it->second;
  if (auto target = entries.find(std::string(to)); target != entries.end()) {
    if (nodes_.at(target->second).folder) return system_error(EISDIR);
    if (target->second == id) return {};  // two names of one file: nothing happens
  }
  entries.erase(it);
  entries[std::string(to)] = id;
  touch(*dir);
  // One group holds both halves, so a cut cannot leave the file under both names or neither. If
  // the rename is lost, the durable entries still lead to the file that was replaced.
  pending_.push_back({Change{*dir, true, std::string(to), id, {}}, Change{*dir, true, std::string(from), std::nullopt, {}}});
  return {};
}

Status RecordingFileSystem::flush_folder(Folder folder) {
  Result<std::uint64_t> dir = changing_node(folder);
  if (!dir) return make_error(dir.error());
  Node& n = nodes_.at(*dir);
  n.durable_entries = n.entries;
  // Only this folder's entry changes are settled; unflushed data of the files in it remains
  // pending.
  for (Group& g : pending_)
    g.erase(std::remove_if(g.begin(), g.end(), [&](const Change& c) { return c.entry && c.node == *dir; }), g.end());
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](const Group& g) { return g.empty(); }),
                 pending_.end());
  return {};
}

Status RecordingFileSystem::remove(Folder folder, std::string_view name) {
  Result<std::uint64_t> dir = changing_node(folder);
  if (!dir) return make_error(dir.error());
  auto& entries = nodes_.at(*dir).entries;
  if (!entries.erase(std::string(name))) return system_error(ENOENT);
  touch(*dir);
  pending_.push_back({Change{*dir, true, std::string(name), std::nullopt, {}}});
  return {};
}

Status RecordingFileSystem::add_flushed_name(Folder folder, std::string_view existing, std::string_view name) {
  if (!second_names_) return FileSystem::add_flushed_name(folder, existing, name);
  Result<std::uint64_t> dir = changing_node(folder);
  if (!dir) return make_error(dir.error());
  auto& entries = nodes_.at(*dir).entries;
  auto it = entries.find(std::string(existing));
  if (it == entries.end()) return system_error(ENOENT);
  const std::uint64_t id = it->second;
  if (nodes_.at(id).folder) return make_error("not a regular file");
  if (entries.count(std::string(name))) return system_error(EEXIST);
  // Comes after the refusals, so a refused call flushes nothing. The contents are durable from
  // here, but the new name waits for flush_folder.
  make_durable(id);
  entries[std::string(name)] = id;
  touch(*dir);
  pending_.push_back({Change{*dir, true, std::string(name), id, {}}});
  return {};
}

}  // namespace corvella::testing
