#include "json/json_writer.h"

#include "json/json_output.h"

namespace corvella {
namespace {

// Appends `v` as it stands `level` levels deep; false when a text is not valid UTF-8.
bool write_value(JsonOutput& out, const nlohmann::json& v, std::size_t level) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      out.put("null");
      return true;
    case T::boolean:
      out.put(v.get_ref<const bool&>() ? std::string_view("true") : std::string_view("false"));
      return true;
    case T::number_integer:
      out.signed_integer(v.get_ref<const std::int64_t&>());
      return true;
    case T::number_unsigned:
      out.unsigned_integer(v.get_ref<const std::uint64_t&>());
      return true;
    case T::number_float:
      out.floating(v.get_ref<const double&>());
      return true;
    case T::string:
      return out.string(v.get_ref<const std::string&>());
    case T::array: {
      if (v.empty()) {
        out.put("[]");
        return true;
      }
      out.put('[');
      bool first = true;
      for (const auto& item : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.put(',');
        first = false;
        out.newline(level + 1);
        if (!write_value(out, item, level + 1)) return false;
      }
      out.newline(level);
      out.put(']');
      return true;
    }
    case T::object: {
      if (v.empty()) {
        out.put("{}");
        return true;
      }
      out.put('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.put(',');
        first = false;
        out.newline(level + 1);
        if (!out.string(key)) return false;
        out.key_separator();
        if (!write_value(out, item, level + 1)) return false;
      }
      out.newline(level);
      out.put('}');
      return true;
    }
  }
  return true;
}

Result<std::string> write_checked(const nlohmann::json& value, bool pretty) {
  JsonOutput out(pretty, false);
  if (!write_value(out, value, 0)) return make_error("invalid UTF-8 in a text value");
  return out.take();
}

}  // namespace

Result<std::string> write_json_pretty(const nlohmann::json& value) { return write_checked(value, true); }

Result<std::string> write_json_compact(const nlohmann::json& value) { return write_checked(value, false); }

std::string compact_json_text(const nlohmann::json& value) {
  JsonOutput out(false, true);
  write_value(out, value, 0);
  return out.take();
}

bool append_json_pretty(JsonOutput& out, const nlohmann::json& value, std::size_t level) {
  return write_value(out, value, level);
}

bool append_json_pretty(std::string& out, const nlohmann::json& value, std::size_t level) {
  const std::size_t start = out.size();
  JsonOutput w(true, false, std::move(out));
  const bool ok = write_value(w, value, level);
  out = w.take();
  if (!ok) out.resize(start);
  return ok;
}

std::string format_json_float(double value) {
  char buf[kJsonFloatRoom];
  return std::string(buf, write_json_float(buf, value));
}

bool append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  JsonOutput w(false, false, std::move(out));
  const bool ok = w.string(text);
  out = w.take();
  if (!ok) out.resize(start);
  return ok;
}

}  // namespace corvella
