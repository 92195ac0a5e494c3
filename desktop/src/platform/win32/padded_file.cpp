// Win32 form of the padded file read: the whole-file read into memory of the process's own.
#include "platform/padded_file.h"

#include <utility>

#include "platform/file_ops.h"

namespace corvella {

// data_ points into held_, and a short string keeps its characters inside the object itself, so
// the pointer is taken afresh from held_ after the move. Copying other's pointer could leave it
// aimed at the old object.
PaddedFileBytes::PaddedFileBytes(PaddedFileBytes&& other) noexcept
    : size_(std::exchange(other.size_, 0)), held_(std::move(other.held_)) {
  data_ = held_.data();
  other.data_ = nullptr;
}

PaddedFileBytes& PaddedFileBytes::operator=(PaddedFileBytes&& other) noexcept {
  size_ = std::exchange(other.size_, 0);
  held_ = std::move(other.held_);
  data_ = held_.data();
  other.data_ = nullptr;
  return *this;
}

PaddedFileBytes::~PaddedFileBytes() = default;

Result<PaddedFileBytes> read_file_padded(const std::filesystem::path& path, std::size_t padding) {
  Result<std::string> bytes = read_whole_file(path);
  if (!bytes) return make_error(bytes.error());
  PaddedFileBytes out;
  // Taken before the padding goes on, so a 10-byte file with 64 bytes of padding reports 10 while
  // held_ has 74.
  out.size_ = bytes->size();
  out.held_ = std::move(*bytes);
  out.held_.append(padding, '\0');
  out.data_ = out.held_.data();
  return out;
}

}  // namespace corvella
