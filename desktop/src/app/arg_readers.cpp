/*
 * Reads a command's arguments out of one JSON object, a key at a time. Each reader looks its key
 * up through find_arg and then tests the JSON type; a failure comes back as a finished error text
 * that callers can pass on as it is. A missing key and a wrong type get different texts, both
 * built here. The path reader and the mutable object reader sit on top of other readers and keep
 * their errors unchanged.
 */
#include "app/arg_readers.h"

#include <utility>

#include "base/path_text.h"

namespace corvella {

namespace {

// The value under `key`, or null when the arguments are not an object or lack it.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  // Arguments that are no object, such as null, count as lacking every key. The pointer leads into
  // `args`, so it holds while that object lives unchanged.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

const char* type_word(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view complaint) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(complaint);
}

Result<std::string> read_text_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) return make_error(missing_argument_text(command, key));
  if (!v->is_string()) {
    // For command open_url, key url and the value 5, the complaint reads "expected a string, found
    // a number".
    return make_error(invalid_argument_text(command, key, std::string("expected a string, found ") + type_word(*v)));
  }
  return v->get<std::string>();
}

Result<std::string> read_path_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  Result<std::string> text = read_text_arg(args, command, key);
  // The test of `text` comes first so that an error from read_text_arg skips the path check and is
  // returned untouched.
  if (text && !is_usable_path_text(*text)) {
    return make_error(invalid_argument_text(command, key, "the path holds a character no path can hold"));
  }
  return text;
}

Result<double> read_number_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) return make_error(missing_argument_text(command, key));
  if (!v->is_number()) {
    return make_error(invalid_argument_text(command, key, std::string("expected a number, found ") + type_word(*v)));
  }
  return v->get<double>();
}

Result<std::vector<std::string>> read_text_array_arg(const nlohmann::json& args, std::string_view command,
                                                     std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) return make_error(missing_argument_text(command, key));
  if (!v->is_array()) {
    return make_error(
        invalid_argument_text(command, key, std::string("expected an array of strings, found ") + type_word(*v)));
  }
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const nlohmann::json& item : *v) {
    // One element of another type refuses the whole list, so callers never get part of it; an
    // empty array gives an empty vector.
    if (!item.is_string()) {
      return make_error(invalid_argument_text(
          command, key, std::string("expected an array of strings, found an element that is ") + type_word(item)));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<const nlohmann::json*> read_object_arg(const nlohmann::json& args, std::string_view command,
                                              std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) return make_error(missing_argument_text(command, key));
  if (!v->is_object()) {
    return make_error(invalid_argument_text(command, key, std::string("expected an object, found ") + type_word(*v)));
  }
  return v;
}

Result<nlohmann::json*> read_object_arg(nlohmann::json& args, std::string_view command, std::string_view key) {
  // std::as_const picks the const overload; without it this function would call itself without
  // end. Casting const away below is sound because the caller passed `args` as mutable.
  Result<const nlohmann::json*> found = read_object_arg(std::as_const(args), command, key);
  if (!found) return make_error(found.error());
  return const_cast<nlohmann::json*>(*found);
}

Result<bool> read_optional_bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v || v->is_null()) return false;
  // Nothing is converted: 1 or "true" is refused, not read as true.
  if (!v->is_boolean()) {
    return make_error(invalid_argument_text(command, key, std::string("expected a boolean, found ") + type_word(*v)));
  }
  return v->get<bool>();
}

}  // namespace corvella
