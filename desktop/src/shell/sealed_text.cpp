/*
 * One function writes and seals a memory file, the other maps such a file after checking its seals
 * and ending. The seals let a reader use the mapping in place, as neither content nor size can
 * change under it.
 */
#include "shell/sealed_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cstddef>

#include "platform/posix/fd_write.h"

namespace corvella {

namespace {

// Unmapping needs the length as well, but a GBytes free function gets one pointer.
struct Mapping {
  void* data;
  std::size_t size;
};

}  // namespace

int sealed_text_file(std::string_view text) {
  const int fd = memfd_create("corvella-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // Sealing comes last because a sealed file refuses writes.
  const bool sealed = write_all_to(fd, text) == 0 && write_all_to(fd, std::string_view("", 1)) == 0 &&
                      fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  if (!sealed) {
    close(fd);
    return -1;
  }
  return fd;
}

GBytes* map_sealed_text(int fd) {
  constexpr int kNeeded = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
  const int seals = fcntl(fd, F_GET_SEALS);
  struct stat info {};
  if (seals < 0 || (seals & kNeeded) != kNeeded || fstat(fd, &info) != 0 || info.st_size <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  // The size check above keeps `size - 1` in range.
  if (static_cast<const char*>(map)[size - 1] != '\0') {
    munmap(map, size);
    return nullptr;
  }
  return g_bytes_new_with_free_func(map, size, +[](gpointer p) {
    auto* m = static_cast<Mapping*>(p);
    munmap(m->data, m->size);
    delete m;
  }, new Mapping{map, size});
}

}  // namespace corvella
