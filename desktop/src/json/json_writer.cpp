#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvella {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

// Appends the escaped body of a string; invalid sequences become U+FFFD when `lossy`,
// otherwise the function stops and returns false.
bool append_escaped(std::string& out, std::string_view text, bool lossy) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy a run of plain ASCII in one step.
    std::size_t run = i;
    while (run < text.size()) {
      const unsigned char r = static_cast<unsigned char>(text[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        if (!lossy) return false;
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      out.append(text.data() + i, len);
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return true;
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "1.5e-07".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits += ch;
  }
  // The exponent comes as "e+16" or "e-07".
  std::size_t exp_start = e_pos + 1;
  const bool negative_exponent = sci[exp_start] == '-';
  if (sci[exp_start] == '+' || sci[exp_start] == '-') ++exp_start;
  int exponent = 0;
  std::from_chars(sci.data() + exp_start, sci.data() + sci.size(), exponent);
  if (negative_exponent) exponent = -exponent;
  const int n = static_cast<int>(digits.size());
  const int k = exponent + 1;  // value in [10^(k-1), 10^k)
  if (n <= k && k <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k - n), '0');
    out += ".0";
  } else if (k > 0 && k <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(k));
    out += '.';
    out.append(digits, static_cast<std::size_t>(k));
  } else if (k > -5 && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
}

class Writer {
 public:
  Writer(bool pretty, bool lossy) : pretty_(pretty), lossy_(lossy) {}
  Writer(bool pretty, bool lossy, std::string&& out) : pretty_(pretty), lossy_(lossy), out_(std::move(out)) {}

  bool write(const nlohmann::json& v, std::size_t level) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
      case T::binary:
        out_ += "null";
        return true;
      case T::boolean:
        out_ += v.get_ref<const bool&>() ? "true" : "false";
        return true;
      case T::number_integer: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const std::int64_t&>());
        out_.append(buf, r.ptr);
        return true;
      }
      case T::number_unsigned: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const std::uint64_t&>());
        out_.append(buf, r.ptr);
        return true;
      }
      case T::number_float:
        append_float(out_, v.get_ref<const double&>());
        return true;
      case T::string:
        return string(v.get_ref<const std::string&>());
      case T::array: {
        if (v.empty()) {
          out_ += "[]";
          return true;
        }
        out_ += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out_ += ',';
          first = false;
          newline(level + 1);
          if (!write(item, level + 1)) return false;
        }
        newline(level);
        out_ += ']';
        return true;
      }
      case T::object: {
        if (v.empty()) {
          out_ += "{}";
          return true;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : v.get_ref<const nlohmann::json::object_t&>()) {
          if (!first) out_ += ',';
          first = false;
          newline(level + 1);
          if (!string(key)) return false;
          out_ += pretty_ ? ": " : ":";
          if (!write(item, level + 1)) return false;
        }
        newline(level);
        out_ += '}';
        return true;
      }
    }
    return true;
  }

  std::string take() { return std::move(out_); }

 private:
  bool string(std::string_view s) {
    out_ += '"';
    if (!append_escaped(out_, s, lossy_)) return false;
    out_ += '"';
    return true;
  }
  void newline(std::size_t level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(level * 2, ' ');
  }

  bool pretty_;
  bool lossy_;
  std::string out_;
};

Result<std::string> write_checked(const nlohmann::json& value, bool pretty) {
  Writer w(pretty, false);
  if (!w.write(value, 0)) return make_error("invalid UTF-8 in a text value");
  return w.take();
}

}  // namespace

Result<std::string> write_json_pretty(const nlohmann::json& value) { return write_checked(value, true); }

Result<std::string> write_json_compact(const nlohmann::json& value) { return write_checked(value, false); }

std::string compact_json_text(const nlohmann::json& value) {
  Writer w(false, true);
  w.write(value, 0);
  return w.take();
}

bool append_json_pretty(std::string& out, const nlohmann::json& value, std::size_t level) {
  const std::size_t start = out.size();
  Writer w(true, false, std::move(out));
  const bool ok = w.write(value, level);
  out = w.take();
  if (!ok) out.resize(start);
  return ok;
}

std::string format_json_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

bool append_json_string(std::string& out, std::string_view text) {
  std::string body;
  if (!append_escaped(body, text, false)) return false;
  out += '"';
  out += body;
  out += '"';
  return true;
}

}  // namespace corvella
