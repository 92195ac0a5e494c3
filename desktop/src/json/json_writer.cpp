#include "json/json_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "json/json_output.h"
#include "json/json_scan.h"

namespace corvella {
namespace {

// About how many items of a long list one run of append_json_pretty_in_parts holds.
constexpr std::size_t kItemsPerRun = 32;

// Room for any value write_scalar writes.
constexpr std::size_t kScalarRoom = std::max<std::size_t>(kJsonFloatRoom, 24);

// Writes a value that is neither text, array nor object at `out` (kScalarRoom bytes); returns
// its length. Values with no JSON form (discarded, binary) are written as null.
std::size_t write_scalar(char* out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      if (*v.get_ptr<const bool*>()) {
        std::memcpy(out, "true", 4);
        return 4;
      }
      std::memcpy(out, "false", 5);
      return 5;
    case T::number_integer:
      return static_cast<std::size_t>(std::to_chars(out, out + 24, *v.get_ptr<const std::int64_t*>()).ptr - out);
    case T::number_unsigned:
      return static_cast<std::size_t>(std::to_chars(out, out + 24, *v.get_ptr<const std::uint64_t*>()).ptr - out);
    case T::number_float:
      return write_json_float(out, *v.get_ptr<const double*>());
    default:
      std::memcpy(out, "null", 4);
      return 4;
  }
}

// The pretty layout written straight into the caller's string: room is made ahead for the
// largest thing one step can write, so each step writes through a plain pointer.
class PrettyWriter {
 public:
  PrettyWriter(std::string& out, const JsonProgress* progress) : out_(out), start_(out.size()), progress_(progress) {
    const std::size_t len = out_.size();
    out_.resize(len + kSlack);
    at_ = out_.data() + len;
    end_ = out_.data() + out_.size();
    if (progress_) next_report_ = len + progress_->every;
  }
  // Trims the string to what was written (or to what it held before, after a failure).
  void finish(bool ok) { out_.resize(ok ? static_cast<std::size_t>(at_ - out_.data()) : start_); }

  bool value(const nlohmann::json& v, std::size_t level);

 private:
  // Every step may write this much past what it asked room for (fixed-size copies).
  static constexpr std::size_t kSlack = 128;

  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n + kSlack) grow(n);
  }
  // The room made grows with what this writer has written, not with what the string held
  // before it: a small value appended to a long text fills (and zeroes) little room.
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t len = static_cast<std::size_t>(at_ - out_.data());
    const std::size_t step = std::clamp<std::size_t>(len - start_, 256, std::size_t{1} << 20);
    out_.resize(len + n + kSlack + step);
    at_ = out_.data() + len;
    end_ = out_.data() + out_.size();
  }
  void put(std::string_view text) {
    room(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // The line break and indent before a member or item `level` levels deep.
  void newline(std::size_t level) {
    room(json_newline_room(level));
    at_ += write_json_newline(at_, level);
  }
  bool string(const std::string& text);
  // Tells the progress what is written so far, when it is due.
  void maybe_report() {
    if (progress_ && static_cast<std::size_t>(at_ - out_.data()) >= next_report_) report();
  }
  [[gnu::noinline]] void report() {
    const auto written = static_cast<std::size_t>(at_ - out_.data());
    progress_->report(std::string_view(out_.data(), written));
    next_report_ = written + progress_->every;
  }

  std::string& out_;
  std::size_t start_;
  char* at_;
  char* end_;
  const JsonProgress* progress_;
  std::size_t next_report_ = 0;
};

bool PrettyWriter::string(const std::string& text) {
  const std::size_t n = text.size();
  room(n + 2);
  char* o = at_;
  const char* p = text.data();
#if defined(__SSE2__)
  // Plain ASCII is copied in 16-byte blocks. A string's buffer always holds at least
  // capacity() + 1 >= 16 bytes, so a short text is read as one whole block; a longer one
  // ends with a block that overlaps the one before.
  bool plain = true;
  if (n < 16) {
    if (text.capacity() >= 15) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      plain = (special_json_bytes(v) & ((1u << n) - 1)) == 0;
      if (plain) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), v);
    } else {
      plain = false;
    }
  } else {
    std::size_t i = 0;
    for (; plain && i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      plain = special_json_bytes(v) == 0;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1 + i), v);
    }
    if (plain && i < n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
      plain = special_json_bytes(v) == 0;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1 + n - 16), v);
    }
  }
  if (plain) {
    *o = '"';
    o[n + 1] = '"';
    at_ = o + n + 2;
    return true;
  }
#else
  if (plain_json_run_end(p, p + n) == p + n) {
    *o = '"';
    std::memcpy(o + 1, p, n);
    o[n + 1] = '"';
    at_ = o + n + 2;
    return true;
  }
#endif
  // Escapes or non-ASCII text: the general writer.
  std::string quoted;
  if (!append_json_string(quoted, text)) return false;
  put(quoted);
  return true;
}

bool PrettyWriter::value(const nlohmann::json& v, std::size_t level) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
    case T::boolean:
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      room(kScalarRoom);
      at_ += write_scalar(at_, v);
      return true;
    case T::string:
      return string(*v.get_ptr<const std::string*>());
    case T::array: {
      const auto& items = *v.get_ptr<const nlohmann::json::array_t*>();
      if (items.empty()) {
        put("[]");
        return true;
      }
      put("[");
      bool first = true;
      for (const auto& item : items) {
        if (!first) put(",");
        first = false;
        newline(level + 1);
        if (!value(item, level + 1)) return false;
        maybe_report();
      }
      newline(level);
      put("]");
      return true;
    }
    case T::object: {
      const auto& members = *v.get_ptr<const nlohmann::json::object_t*>();
      if (members.empty()) {
        put("{}");
        return true;
      }
      put("{");
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) put(",");
        first = false;
        newline(level + 1);
        if (!string(key)) return false;
        put(": ");
        if (!value(item, level + 1)) return false;
        maybe_report();
      }
      newline(level);
      put("}");
      return true;
    }
  }
  return true;
}

// Appends `v` without whitespace (the compact layout); false when a text is not valid UTF-8
// (unless the output replaces such texts).
bool write_compact(JsonOutput& out, const nlohmann::json& v) {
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
      out.put('[');
      bool first = true;
      for (const auto& item : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.put(',');
        first = false;
        if (!write_compact(out, item)) return false;
      }
      out.put(']');
      return true;
    }
    case T::object: {
      out.put('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.put(',');
        first = false;
        if (!out.string(key)) return false;
        out.key_separator();
        if (!write_compact(out, item)) return false;
      }
      out.put('}');
      return true;
    }
  }
  return true;
}

}  // namespace

Result<std::string> write_json_pretty(const nlohmann::json& value) {
  std::string out;
  if (!append_json_pretty(out, value, 0)) return make_error("invalid UTF-8 in a text value");
  return out;
}

Result<std::string> write_json_compact(const nlohmann::json& value) {
  JsonOutput out(false, false);
  if (!write_compact(out, value)) return make_error("invalid UTF-8 in a text value");
  return out.take();
}

std::string compact_json_text(const nlohmann::json& value) {
  JsonOutput out(false, true);
  write_compact(out, value);
  return out.take();
}

bool append_json_pretty(std::string& out, const nlohmann::json& value, std::size_t level) {
  return append_json_pretty(out, value, level, nullptr);
}

bool append_json_pretty(std::string& out, const nlohmann::json& value, std::size_t level, const JsonProgress* progress) {
  // Plain values are appended as they are made, without room made (and zeroed) ahead.
  if (value.is_string()) return append_json_string(out, *value.get_ptr<const std::string*>());
  if (value.is_primitive()) {
    char buf[kScalarRoom];
    out.append(buf, write_scalar(buf, value));
    return true;
  }
  PrettyWriter w(out, progress);
  const bool ok = w.value(value, level);
  w.finish(ok);
  return ok;
}

bool append_json_pretty_in_parts(std::string& out, const nlohmann::json& list, std::size_t level, std::size_t parts,
                                 const JsonProgress* progress) {
  const auto* items = list.get_ptr<const nlohmann::json::array_t*>();
  if (!items || parts < 2 || items->size() < parts) return append_json_pretty(out, list, level, progress);
  // Runs of items written as the list's writer writes them: each after its line break, with
  // a comma before all but the list's first.
  const auto write_run = [&](std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (i != 0) text += ',';
      append_json_newline(text, level + 1);
      if (!append_json_pretty(text, (*items)[i], level + 1, nullptr)) return false;
    }
    return true;
  };
  // Many small runs rather than one per thread: they are put in place (and told to `progress`)
  // in order as soon as each is written, so that what follows the list's making (the text's
  // writing to a file, say) goes on while the later runs are still being made.
  const std::size_t count = items->size();
  const std::size_t runs = std::clamp<std::size_t>(count / kItemsPerRun, parts, parts * 16);
  const auto run_start = [&](std::size_t run) { return count * run / runs; };
  // Each run's room is made here, before the threads start, so that its memory comes from
  // (and goes back to) this thread's heap.
  const std::size_t start = out.size();
  const std::size_t room = out.capacity() > start ? (out.capacity() - start) / runs + 256 : 0;
  std::vector<std::string> texts(runs);
  for (std::string& text : texts) text.reserve(room);
  // 0 while a run is being written, 1 once written, 2 when it holds invalid UTF-8.
  std::vector<std::atomic<int>> state(runs);
  std::atomic<std::size_t> next_run{0};
  std::atomic<bool> failed{false};
  // Takes the next run nobody has taken yet and writes it; false when none is left.
  const auto write_next_run = [&] {
    const std::size_t run = next_run.fetch_add(1, std::memory_order_relaxed);
    if (run >= runs || failed.load(std::memory_order_relaxed)) return false;
    const bool ok = write_run(texts[run], run_start(run), run_start(run + 1));
    state[run].store(ok ? 1 : 2, std::memory_order_release);
    state[run].notify_all();
    return true;
  };
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  for (std::size_t t = 1; t < parts; ++t) {
    threads.emplace_back([&] {
      while (write_next_run()) {
      }
    });
  }
  // This thread puts the runs in place in order, writing runs of its own while the next one
  // to put in place is not ready.
  out += '[';
  bool ok = true;
  std::size_t next_report = progress ? out.size() + progress->every : SIZE_MAX;
  for (std::size_t run = 0; run < runs && ok; ++run) {
    while (state[run].load(std::memory_order_acquire) == 0) {
      if (!write_next_run()) state[run].wait(0, std::memory_order_acquire);
    }
    ok = state[run].load(std::memory_order_acquire) == 1;
    if (!ok) break;
    out += texts[run];
    std::string().swap(texts[run]);
    if (progress && out.size() >= next_report) {
      progress->report(out);
      next_report = out.size() + progress->every;
    }
  }
  if (!ok) failed.store(true, std::memory_order_relaxed);
  for (std::thread& thread : threads) thread.join();
  if (!ok) {
    out.resize(start);
    return false;
  }
  append_json_newline(out, level);
  out += ']';
  return true;
}

void append_json_newline(std::string& out, std::size_t level) {
  const std::size_t len = out.size();
  out.resize(len + json_newline_room(level));
  out.resize(len + write_json_newline(out.data() + len, level));
}

std::string format_json_float(double value) {
  char buf[kJsonFloatRoom];
  return std::string(buf, write_json_float(buf, value));
}

bool append_json_string(std::string& out, std::string_view text) {
  const char* const end = text.data() + text.size();
  if (plain_json_run_end(text.data(), end) == end) {
    // Nothing to escape: the text as it stands, in quotes.
    out += '"';
    out += text;
    out += '"';
    return true;
  }
  const std::size_t start = out.size();
  JsonOutput w(false, false, std::move(out));
  const bool ok = w.string(text);
  out = w.take();
  if (!ok) out.resize(start);
  return ok;
}

}  // namespace corvella
