// A file the user dropped on the bar: what the page is told of it (name, type, size) and the
// one read the page may ask for, with the size limit of its kind checked before reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

// The largest files the page takes: images for colour extraction, palette files for import.
inline constexpr std::uintmax_t kLargestDroppedImage = 10485760;
inline constexpr std::uintmax_t kLargestDroppedPalette = 1048576;

struct DroppedFile {
  std::filesystem::path path;
  std::string name;  // the file's name as the user sees it
  std::string type;  // MIME type from the name ("" when unknown), as a browser gives it
  std::uintmax_t size = 0;
};

// The page's rule: an image by its MIME type, else a palette file by type or name, else other.
enum class DroppedKind { Image, Palette, Other };
DroppedKind dropped_kind(const std::string& type, const std::string& name);

// How much of a dropped file may be read: none for a kind the page refuses.
std::uintmax_t dropped_read_limit(const std::string& type, const std::string& name);

// The dropped path as the page is told of it; none for what is not a regular file.
std::optional<DroppedFile> describe_dropped_file(const std::filesystem::path& path);

// {name, type, size}
nlohmann::json dropped_file_json(const DroppedFile& file);

// {name, type, size, data}: data is the content in base64, or null when the file is larger
// than its kind allows (or of a kind the page never reads); its size is checked before reading.
Result<nlohmann::json> read_dropped_file(const DroppedFile& file);

}  // namespace corvella
