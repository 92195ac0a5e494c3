/*
 * Tells UUID texts from others by length first and then by characters, reducing the braced and URN
 * forms to the hyphenated one.
 */
#include "sync/uuid_text.h"

#include <cctype>

namespace corvella {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view t) {
  if (t.size() == 32) {
    for (char c : t)
      if (!is_hex(c)) return false;
    return true;
  }
  if (t.size() == 36) return is_hyphenated(t);
  // The lengths are 36 plus two braces and 36 plus the nine characters of the prefix, so each
  // substr stays inside the text.
  if (t.size() == 38) return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
  if (t.size() == 45) return t.substr(0, 9) == "urn:uuid:" && is_hyphenated(t.substr(9));
  return false;
}


}  // namespace corvella
