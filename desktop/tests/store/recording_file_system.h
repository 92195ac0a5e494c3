// A file system in memory for tests: it records which writes, renames and removals have been
// flushed, can "cut the power" after any operation (the disk then keeps flushed file
// contents and flushed folder entries, and any chosen subset of the rest), and can make one
// operation fail (no space, an I/O error, a short write).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace corvella::testing {

enum class FaultKind { no_space, io_error, short_write };

class RecordingFileSystem final : public FileSystem {
 public:
  // Every path handled lies under `root`, which exists as an empty folder.
  explicit RecordingFileSystem(std::filesystem::path root);

  // Test set-up: folders on the way are made; the file and folders are flushed.
  void put(const std::filesystem::path& path, const std::string& bytes);
  std::optional<std::string> get(const std::filesystem::path& path) const;
  // Names in a folder, sorted; empty when there is no such folder.
  std::vector<std::string> names(const std::filesystem::path& folder) const;

  // Operations that change the disk (create, write, flush, close, rename, folder flush,
  // remove, make folder) done so far.
  std::size_t changes() const { return changes_; }
  // After `n` more changing operations the power goes: every later operation fails with
  // an I/O error and changes nothing.
  void cut_power_after(std::size_t n) { cut_after_ = changes_ + n; }
  // The `n`-th changing operation from now (1 = the next) fails.
  void fail_change(std::size_t n, FaultKind kind) {
    fail_at_ = changes_ + n;
    fail_kind_ = kind;
  }
  // Changes not yet flushed, in order (a rename counts once).
  std::size_t unflushed() const { return pending_.size(); }
  // The disk after the power came back: flushed state, plus each unflushed change whose
  // bit is set in `kept` (bit i = change i; changes past bit 63 follow bit 63).
  RecordingFileSystem after_cut(std::uint64_t kept) const;

  Result<Folder> open_folder(const std::filesystem::path& path) override;
  Result<Folder> open_subfolder(Folder parent, std::string_view name) override;
  void close_folder(Folder folder) override;
  Result<FileInfo> inspect(Folder folder, std::string_view name) override;
  Result<std::string> read_file(Folder folder, std::string_view name, std::uint64_t limit) override;
  Result<std::vector<std::string>> list(Folder folder) override;
  Status make_subfolder(Folder parent, std::string_view name) override;
  Result<File> create_new(Folder folder, std::string_view name) override;
  Status write(File file, std::string_view bytes) override;
  Status flush(File file) override;
  Status close_file(File file) override;
  Status rename(Folder folder, std::string_view from, std::string_view to) override;
  Status flush_folder(Folder folder) override;
  Status remove(Folder folder, std::string_view name) override;
  Status add_flushed_name(Folder folder, std::string_view existing, std::string_view name) override;
  // Whether files may have second names (hard links); a file system without them refuses.
  void keep_second_names(bool on) { second_names_ = on; }

 private:
  struct Node {
    bool folder = false;
    std::string data, durable_data;
    std::map<std::string, std::uint64_t> entries, durable_entries;
    std::int64_t changed = 0;
  };
  struct Change {
    std::uint64_t node = 0;            // the file (data) or folder (entry)
    bool entry = false;
    std::string name;                  // entry name
    std::optional<std::uint64_t> target;  // entry value, none = removed
    std::string data;                  // file data after the write
  };
  using Group = std::vector<Change>;   // kept or lost together

  Status begin_change(bool is_write = false);  // counts, cuts, fails
  void make_durable(std::uint64_t node);        // the file's contents as a flush leaves them
  Result<std::uint64_t> node_of(const std::filesystem::path& path) const;
  Result<std::uint64_t> folder_node(Folder folder) const;
  // The node behind a handle, for an operation that changes it (counted, cut or failed as asked).
  Result<std::uint64_t> changing_node(Folder handle, bool is_write = false);
  std::uint64_t new_node(bool folder);
  void touch(std::uint64_t node);

  std::filesystem::path root_;
  std::map<std::uint64_t, Node> nodes_;
  std::uint64_t root_node_ = 0;
  std::map<std::uint64_t, std::uint64_t> handles_;  // folder and file handles -> node
  std::uint64_t next_handle_ = 1;
  std::vector<Group> pending_;
  std::size_t changes_ = 0;
  std::size_t cut_after_ = static_cast<std::size_t>(-1);
  std::size_t fail_at_ = 0;
  FaultKind fail_kind_ = FaultKind::no_space;
  bool short_write_now_ = false;
  bool second_names_ = true;
};

}  // namespace corvella::testing
