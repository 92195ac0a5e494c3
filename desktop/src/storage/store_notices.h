// What the store has to tell the user that no command answer carries: palettes restored from
// the backup, a data folder that cannot be written. Kept until the page takes them (each once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvella {

// Keeps `text` for the page; a text already waiting is not kept twice, and at most a few wait.
void tell_user_about_store(std::string text);

// The texts waiting, oldest first; none wait afterwards.
std::vector<std::string> take_store_notices();

// How many texts have been kept for the page so far in this process: one that moved since it
// was last looked at has news for the page.
std::uint64_t store_notices_told();

// "Your palettes were restored from the backup; the damaged file was kept as <kept>." (only
// the first half when nothing was kept: the store was missing or held nothing).
std::string restored_from_backup_text(const std::filesystem::path& kept);

// "Your palettes were restored as Corvella last saw them; the damaged file was kept as <kept>."
// (only the first half when nothing was kept), for a store put back from what this program last
// read or saved, which was newer than the backup.
std::string restored_as_last_seen_text(const std::filesystem::path& kept);

// "Corvella cannot save in its data folder <folder>: <reason>. Changes you make will not be kept."
std::string unwritable_data_folder_text(const std::filesystem::path& folder, std::string_view reason);

}  // namespace corvella
