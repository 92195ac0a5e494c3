// A large file read whole in one go for a reader that looks a little past its end (the
// parser's padding): the memory is taken from the system with its pages set up at once
// rather than one fault at a time, and the file's bytes are followed by zero bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvella {

class PaddedFileBytes {
 public:
  PaddedFileBytes() = default;
  PaddedFileBytes(PaddedFileBytes&& other) noexcept;
  PaddedFileBytes& operator=(PaddedFileBytes&& other) noexcept;
  PaddedFileBytes(const PaddedFileBytes&) = delete;
  PaddedFileBytes& operator=(const PaddedFileBytes&) = delete;
  ~PaddedFileBytes();

  // The file's bytes; at least the padding asked for follows them, readable and zero.
  std::string_view bytes() const { return {data_, size_}; }

 private:
  friend Result<PaddedFileBytes> read_file_padded(const std::filesystem::path&, std::size_t);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  char* base_ = nullptr;  // the memory taken from the system (data_ may start further in)
  std::size_t room_ = 0;  // bytes taken from the system
  std::string held_;      // the memory, on systems without the one-piece form
};

// The bytes of the regular file at `path` (a link or special file is refused, and nothing
// waits on it). Error: the system's description.
Result<PaddedFileBytes> read_file_padded(const std::filesystem::path& path, std::size_t padding);

}  // namespace corvella
