// A text handed to the page's web process in a memory file: written once with its closing NUL
// and sealed against any change before it is sent, so the receiver can read it in place.
#pragma once

#include <string_view>

typedef struct _GBytes GBytes;

namespace corvella {

// A new memory file holding `text` and a closing NUL, sealed against writes, size changes and
// further seals; -1 where one cannot be made. The caller closes it.
int sealed_text_file(std::string_view text);

// The file's contents mapped read-only (the text and its closing NUL; unmapped when the bytes
// are freed); null unless the file is sealed against writes and size changes and ends with a NUL.
GBytes* map_sealed_text(int fd);

}  // namespace corvella
