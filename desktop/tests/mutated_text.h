// Texts with one to three bytes changed, added or taken out, for comparing readers on
// almost-valid input.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace corvella {

inline std::string mutated_text(std::string text, std::mt19937& random) {
  static const char kBytes[] =
      "\"\\{}[],:0123456789eE+-.tfnulrsa u\t\n\r\x00\x1f\x7f\x80\xbf\xc2\xdf\xe0\xed\xf0\xf4\xff/";
  const std::string alphabet(kBytes, sizeof kBytes - 1);
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = random() % text.size();
    const char byte = alphabet[random() % alphabet.size()];
    switch (random() % 3) {
      case 0: text[at] = byte; break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
      default: text.erase(at, 1); break;
    }
  }
  return text;
}

}  // namespace corvella
