#include "json/simd_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <simdjson.h>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "json/json_output.h"
#include "json/json_reader.h"
#include "json/simd_document.h"

namespace corvella {
namespace {

namespace dom = simdjson::dom;

#if defined(MADV_POPULATE_WRITE) && defined(MADV_HUGEPAGE)
// Sets up the pages of `bytes` from `start` in one call instead of one fault per page.
void populate(void* start, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}
#endif

// A parser for one large text read once (the tool's get). The first touch of each page is
// costly on virtual machines, and a store of megabytes has the parse write thousands of
// pages. So the pages of the parser's buffers are set up at once, as far as a store's text
// fills them; from a megabyte on, the three large buffers (structural indexes, tape,
// strings) lie in one mapping of this object's own, each starting on a 2 MB boundary and
// advised for huge pages, so that they come as a handful of large pages. Where the system
// offers neither, the parser works as any other.
class OneTextParser {
 public:
  explicit OneTextParser(std::size_t size);
  ~OneTextParser();
  OneTextParser(const OneTextParser&) = delete;
  OneTextParser& operator=(const OneTextParser&) = delete;

  dom::parser& parser() { return parser_; }

 private:
  dom::parser parser_;
#if defined(MADV_POPULATE_WRITE) && defined(MADV_HUGEPAGE)
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  // The parser's own buffers while it works in the mapping; handed back before it is dropped.
  std::unique_ptr<uint32_t[]> own_indexes_;
  std::unique_ptr<uint64_t[]> own_tape_;
  std::unique_ptr<uint8_t[]> own_strings_;
#endif
};

OneTextParser::OneTextParser(std::size_t size) {
  // Room for exactly this text: the parser never grows its buffers while parsing it.
  size = std::max<std::size_t>(size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
  if (parser_.allocate(size, kMaxJsonDepth) != simdjson::SUCCESS || parser_.doc.allocate(size) != simdjson::SUCCESS)
    return;  // the parse reports the lack of memory
#if defined(MADV_POPULATE_WRITE) && defined(MADV_HUGEPAGE)
  auto& indexes = parser_.implementation->structural_indexes;
  auto& tape = parser_.doc.tape;
  auto& strings = parser_.doc.string_buf;
  // A store's text in the stored layout has about one structural character in nine bytes
  // (four bytes each), a tape entry in sixteen (eight bytes each) and strings taking less
  // than half its room; a little more is set up, and anything beyond faults in as usual.
  const std::size_t used = size * 5 / 8;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size < kHuge / 2) {
    populate(indexes.get(), used);
    populate(tape.get(), used);
    populate(strings.get(), used);
    return;
  }
  // The sizes the parser gave each buffer (a little more, as the rounding is its own).
  const auto round = [](std::size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; };
  const std::size_t index_room = round((size + 64 + 9) * sizeof(uint32_t));
  const std::size_t tape_room = round((size + 3 + 64) * sizeof(uint64_t));
  const std::size_t string_room = round(5 * size / 3 + simdjson::SIMDJSON_PADDING + 64);
  const std::size_t room = index_room + tape_room + string_room;
  void* mapping = ::mmap(nullptr, room + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  mapped_ = room + kHuge;
  auto* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapping) + kHuge - 1) / kHuge * kHuge);
  (void)::madvise(base, room, MADV_HUGEPAGE);
  own_indexes_.reset(indexes.release());
  own_tape_.reset(tape.release());
  own_strings_.reset(strings.release());
  indexes.reset(reinterpret_cast<uint32_t*>(base));
  tape.reset(reinterpret_cast<uint64_t*>(base + index_room));
  strings.reset(reinterpret_cast<uint8_t*>(base + index_room + tape_room));
  populate(indexes.get(), used);
  populate(tape.get(), used);
  populate(strings.get(), used);
#endif
}

OneTextParser::~OneTextParser() {
#if defined(MADV_POPULATE_WRITE) && defined(MADV_HUGEPAGE)
  if (!mapping_) return;
  (void)parser_.implementation->structural_indexes.release();
  (void)parser_.doc.tape.release();
  (void)parser_.doc.string_buf.release();
  parser_.implementation->structural_indexes = std::move(own_indexes_);
  parser_.doc.tape = std::move(own_tape_);
  parser_.doc.string_buf = std::move(own_strings_);
  ::munmap(mapping_, mapped_);
#endif
}

// Writes parsed values in the stored layout, noting repeated keys with their object's path.
class StoredLayoutWriter {
 public:
  // Room for one member list per level up front: a list in use must never move.
  // `note_duplicates`: keys repeated within an object are noted with the object's path.
  explicit StoredLayoutWriter(JsonOutput& out, bool note_duplicates = true)
      : out_(out), note_(note_duplicates), scratch_(kMaxJsonDepth + 2) {}

  // Hands what was written to `sink` and starts afresh whenever about `chunk` bytes are ready.
  void drain_into(const std::function<void(std::string_view)>* sink, std::size_t chunk) {
    sink_ = sink;
    chunk_ = chunk;
  }
  void drain() {
    if (sink_ && out_.size() > 0) {
      (*sink_)(std::string_view(out_.data(), out_.size()));
      out_.truncate(0);
    }
  }

  void write(dom::element v, std::size_t level) {
    switch (v.type()) {
      case dom::element_type::NULL_VALUE:
        out_.put("null");
        return;
      case dom::element_type::BOOL:
        out_.put(bool(v) ? std::string_view("true") : std::string_view("false"));
        return;
      case dom::element_type::INT64:
        out_.signed_integer(int64_t(v));
        return;
      case dom::element_type::UINT64:
        out_.unsigned_integer(uint64_t(v));
        return;
      case dom::element_type::DOUBLE:
        out_.floating(double(v));
        return;
      case dom::element_type::STRING:
        out_.padded_string(std::string_view(v));  // valid UTF-8, in the parser's padded string buffer
        return;
      case dom::element_type::ARRAY: {
        const dom::array array(v);
        if (array.begin() == array.end()) {
          out_.put("[]");
          return;
        }
        out_.put('[');
        std::size_t index = 0;
        for (const dom::element item : array) {
          if (index != 0) out_.put(',');
          out_.newline(level + 1);
          if (note_) path_.push_back(Step{{}, index});
          ++index;
          write(item, level + 1);
          if (note_) path_.pop_back();
          if (sink_ && out_.size() >= chunk_) drain();
        }
        out_.newline(level);
        out_.put(']');
        return;
      }
      case dom::element_type::OBJECT: {
        const dom::object object(v);
        if (object.begin() == object.end()) {
          out_.put("{}");
          return;
        }
        out_.put('{');
        bool first = true;
        if (keys_in_order(object)) {
          // As stored objects come: written as they stand.
          for (const auto field : object) write_member(field.key, field.value, level, first);
        } else {
          // One list of members per level, kept from object to object.
          std::vector<Member>& members = scratch_[level];
          repeated_.clear();
          members_in_order(object, members, note_ ? &repeated_ : nullptr);
          for (std::string_view key : repeated_) duplicates_.push_back(DuplicateKey{path_text(), std::string(key)});
          for (const Member& m : members) write_member(m.key, m.value, level, first);
        }
        out_.newline(level);
        out_.put('}');
        return;
      }
    }
  }

  void write_member(std::string_view key, dom::element value, std::size_t level, bool& first) {
    if (!first) out_.put(',');
    first = false;
    out_.newline(level + 1);
    out_.padded_string(key);  // in the parser's padded string buffer
    out_.key_separator();
    if (note_) path_.push_back(Step{key, 0});
    write(value, level + 1);
    if (note_) path_.pop_back();
  }

  void enter(std::string_view key) { path_.push_back(Step{key, 0}); }
  void leave() { path_.pop_back(); }
  std::vector<DuplicateKey> take_duplicates() { return std::move(duplicates_); }

 private:
  struct Step {
    std::string_view key;  // empty with an index for an array item
    std::size_t index;
  };
  // The JSON pointer of the object being written.
  std::string path_text() const {
    std::string out;
    for (const Step& s : path_) {
      out += '/';
      out += s.key.data() ? json_pointer_token(s.key) : std::to_string(s.index);
    }
    return out;
  }

  JsonOutput& out_;
  bool note_;
  const std::function<void(std::string_view)>* sink_ = nullptr;
  std::size_t chunk_ = 0;
  std::vector<std::vector<Member>> scratch_;
  std::vector<std::string_view> repeated_;
  std::vector<Step> path_;
  std::vector<DuplicateKey> duplicates_;
};


// Where each member's value lies in `text` when the text is exactly the stored layout of
// `members` ("{", each member after ",", a line break and two spaces as `"key": value`, then a
// line break and "}"); nothing at the first byte that differs. Written in pieces of 64 kB
// and compared as it goes: no text of the store's size is made.
std::optional<std::vector<MemberText>> spans_in_stored_layout(std::string_view text, const std::vector<Member>& members) {
  std::size_t at = 0;
  bool same = true;
  const std::function<void(std::string_view)> compare = [&](std::string_view piece) {
    same = same && piece.size() <= text.size() - at && std::memcmp(piece.data(), text.data() + at, piece.size()) == 0;
    at += piece.size();
  };
  JsonOutput out(true, false);
  StoredLayoutWriter writer(out, false);
  constexpr std::size_t kChunk = 64 * 1024;
  writer.drain_into(&compare, kChunk);
  std::vector<MemberText> spans;
  spans.reserve(members.size());
  out.put('{');
  for (const Member& m : members) {
    if (!spans.empty()) out.put(',');
    out.newline(1);
    if (!out.padded_string(m.key)) return std::nullopt;
    out.key_separator();
    writer.drain();
    if (!same) return std::nullopt;
    const std::size_t start = at;
    writer.write(m.value, 1);
    writer.drain();
    if (!same) return std::nullopt;
    spans.push_back(MemberText{std::string(m.key), start, at - start});
  }
  out.newline(0);
  out.put('}');
  writer.drain();
  if (!same || at != text.size()) return std::nullopt;
  return spans;
}

std::atomic<bool> long_texts_in_runs{false};

// The next line break in [p, end).
const char* next_line_break(const char* p, const char* end) {
  const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  return found ? static_cast<const char*>(found) : end;
}

// The spaces that begin the line after the line break at `lf` (up to 5: deeper is all alike).
std::size_t indent_after(const char* lf, const char* end) {
  std::size_t n = 0;
  while (n < 5 && lf + 1 + n < end && lf[1 + n] == ' ') ++n;
  return n;
}

// One piece of a long text to check: `before` + `text` + `after` must read as one value (one
// level deep) whose stored layout is exactly those bytes.
struct LayoutCheck {
  std::string_view text;
  std::string_view before;
  std::string_view after;
};

// Reads pieces of a long text alone with one small parser, writes them again in the stored
// layout and compares that with their bytes. Each thread has one of its own.
class LayoutChecker {
 public:
  explicit LayoutChecker(std::size_t run_size) : run_size_(run_size) {
    // One level is the object around the values. Room for runs of twice the size asked for
    // from the start: buffers that grew run by run would be fresh memory each time.
    const std::size_t room = 2 * run_size + 4096;
    if (parser_.allocate(room, kMaxJsonDepth - 1) != simdjson::SUCCESS) std::abort();
    buffer_.reserve(room + simdjson::SIMDJSON_PADDING);
    out_.reserve(room);
  }

  std::size_t run_size() const { return run_size_; }

  // Whether `before` + `text` + `after` reads as one value (one level deep) whose stored
  // layout is exactly those bytes.
  bool same_as_layout(const LayoutCheck& check) {
    const auto& [text, before, after] = check;
    const std::size_t size = before.size() + text.size() + after.size();
    // The buffer only grows (no bytes set twice); the padding after the text is zeroed.
    if (buffer_.size() < size + simdjson::SIMDJSON_PADDING) buffer_.resize(size + simdjson::SIMDJSON_PADDING);
    std::memset(buffer_.data() + size, 0, simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer_.data(), before.data(), before.size());
    std::memcpy(buffer_.data() + before.size(), text.data(), text.size());
    std::memcpy(buffer_.data() + before.size() + text.size(), after.data(), after.size());
    const std::string_view whole(buffer_.data(), size);
    dom::element root;
    if (parser_.parse(whole.data(), whole.size(), false).get(root)) return false;
    return writes_as(root, 1, whole);
  }

  // Whether `quoted` is a key quoted as the layout quotes it; `key` receives its text.
  bool read_key(std::string_view quoted, std::string& key) {
    key_buffer_.assign(quoted);
    key_buffer_.resize(quoted.size() + simdjson::SIMDJSON_PADDING);
    dom::element root;
    std::string_view text;
    if (parser_.parse(key_buffer_.data(), quoted.size(), false).get(root) || root.get(text)) return false;
    if (!writes_as(root, 0, quoted)) return false;
    key.assign(text);
    return true;
  }

 private:
  // Whether `value` written in the stored layout `level` deep gives exactly `expected`.
  bool writes_as(dom::element value, std::size_t level, std::string_view expected) {
    std::size_t at = 0;
    bool same = true;
    const std::function<void(std::string_view)> compare = [&](std::string_view piece) {
      same = same && piece.size() <= expected.size() - at && std::memcmp(piece.data(), expected.data() + at, piece.size()) == 0;
      at += piece.size();
    };
    out_.truncate(0);
    StoredLayoutWriter writer(out_, false);
    writer.drain_into(&compare, 64 * 1024);
    writer.write(value, level);
    writer.drain();
    return same && at == expected.size();
  }

  std::size_t run_size_;
  dom::parser parser_;
  std::string buffer_;
  std::string key_buffer_;
  JsonOutput out_{true, false};
};

// This thread's checker for runs of `run_size` bytes (its parser and buffers kept for the
// thread's next store).
LayoutChecker& checker_of_this_thread(std::size_t run_size) {
  thread_local std::optional<LayoutChecker> checker;
  if (!checker || checker->run_size() != run_size) checker.emplace(run_size);
  return *checker;
}

// Whether every check holds, taken on up to `threads` threads at once (this one among them),
// each with a checker of its own; they stop at the first that fails.
bool all_same_as_layout(const std::vector<LayoutCheck>& checks, std::size_t run_size, std::size_t threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    LayoutChecker& checker = checker_of_this_thread(run_size);
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= checks.size()) return;
      if (!checker.same_as_layout(checks[i])) failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t helper_count = std::min(threads, checks.size()) - std::min<std::size_t>(1, checks.size());
  helpers.reserve(helper_count);
  for (std::size_t t = 0; t < helper_count; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  return !failed.load(std::memory_order_relaxed);
}

// Checks a long text in the stored layout run by run: each member of the object, and each run
// of about `run_size` bytes of items of a list one level deep, is read alone with one small
// parser, written again in the stored layout and compared with its bytes. Only line breaks
// mark the runs (the layout puts one before every item, and a JSON text never holds a raw
// one), and a run is taken only when it is exactly the stored layout of what it holds; so the
// whole is exactly the stored layout of a valid object when every run is, and anything else
// is left to the reading of the whole text. The runs are found first, then checked on up to
// `threads` threads at once (each run is read alone, so the verdict is the same).
class StoredLayoutRuns {
 public:
  StoredLayoutRuns(std::size_t run_size, std::size_t threads)
      : run_size_(run_size), threads_(std::max<std::size_t>(threads, 1)), keys_(checker_of_this_thread(run_size)) {}

  std::optional<std::vector<MemberText>> spans(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (text.size() < 6 || text.substr(0, 4) != "{\n  " || text.substr(text.size() - 2) != "\n}") return std::nullopt;
    std::vector<MemberText> out;
    const char* p = begin + 4;
    while (true) {
      // The key, quoted as the layout quotes it, and ": ".
      if (*p != '"') return std::nullopt;
      const char* q = p + 1;
      while (q < end && *q != '"' && *q != '\n') q += *q == '\\' ? 2 : 1;
      if (q + 3 > end || *q != '"' || q[1] != ':' || q[2] != ' ') return std::nullopt;
      std::string key;
      if (!keys_.read_key(std::string_view(p, static_cast<std::size_t>(q + 1 - p)), key)) return std::nullopt;
      if (!out.empty() && !key_less(out.back().key, key)) return std::nullopt;
      const char* value = q + 3;
      const char* value_end = runs_of_value(value, end);
      if (!value_end) return std::nullopt;
      out.push_back(MemberText{std::move(key), static_cast<std::size_t>(value - begin),
                               static_cast<std::size_t>(value_end - value)});
      if (end - value_end == 2) break;  // "\n}"
      if (end - value_end < 5 || std::memcmp(value_end, ",\n  ", 4) != 0) return std::nullopt;
      p = value_end + 4;
    }
    if (!all_same_as_layout(checks_, run_size_, threads_)) return std::nullopt;
    return out;
  }

 private:
  // Where the value at `v` (one level deep) ends, should its runs (noted in checks_) hold.
  const char* runs_of_value(const char* v, const char* end) {
    const char* lf = next_line_break(v, end);
    // A value on one line: a plain value, "[]" or "{}"; a comma or the object's end follows.
    if (!(lf == v + 1 && (*v == '[' || *v == '{'))) {
      const char* value_end = lf > v && lf[-1] == ',' ? lf - 1 : lf;
      checks_.push_back(LayoutCheck{std::string_view(v, static_cast<std::size_t>(value_end - v)), "", ""});
      return value_end;
    }
    // A list or object over several lines: it ends at the first line "  ]" or "  }" (its
    // closing bracket two spaces in). A list is checked in runs of its items, each run cut where
    // a line indented by four spaces follows a comma (the next item), the first such line from
    // `run_size` bytes into the run on. Only around the cuts are lines looked at one by one: a
    // run holds no other line indented by less than four spaces (its layout has none), so a
    // text whose value ended sooner, or that is not in the layout, fails its run's check.
    const bool list = *v == '[';
    const char* run = lf + 5;  // its first item, after "\n    "
    if (run > end) return nullptr;
    const char* close = closing_line(lf, end, list ? ']' : '}');
    if (!close || close < run) return nullptr;
    const char* value_end = close + 4;
    if (!list) {
      checks_.push_back(LayoutCheck{std::string_view(v, static_cast<std::size_t>(value_end - v)), "", ""});
      return value_end;
    }
    while (static_cast<std::size_t>(close - run) > run_size_) {
      const char* cut = next_item_line(run + run_size_, close);
      if (!cut) break;
      checks_.push_back(LayoutCheck{std::string_view(run, static_cast<std::size_t>(cut - 1 - run)), "[\n    ", "\n  ]"});
      run = cut + 5;
    }
    checks_.push_back(LayoutCheck{std::string_view(run, static_cast<std::size_t>(close - run)), "[\n    ", "\n  ]"});
    return value_end;
  }

  // The first line break from `from` on that begins the line "  <bracket>", or nothing.
  static const char* closing_line(const char* from, const char* end, char bracket) {
    for (const char* p = from; p < end;) {
      const void* found = std::memchr(p, bracket, static_cast<std::size_t>(end - p));
      if (!found) return nullptr;
      const char* b = static_cast<const char*>(found);
      if (b - from >= 3 && b[-3] == '\n' && b[-2] == ' ' && b[-1] == ' ') return b - 3;
      p = b + 1;
    }
    return nullptr;
  }

  // The first line break in [from, close) after a comma and before four spaces and an item;
  // nothing when there is none.
  static const char* next_item_line(const char* from, const char* close) {
    for (const char* lf = next_line_break(from, close); lf < close; lf = next_line_break(lf + 1, close)) {
      if (lf[-1] == ',' && indent_after(lf, close) == 4) return lf;
    }
    return nullptr;
  }

  std::size_t run_size_;
  std::size_t threads_;
  LayoutChecker& keys_;  // this thread's, for the keys
  std::vector<LayoutCheck> checks_;
};

}  // namespace

void read_long_texts_in_runs() { long_texts_in_runs.store(true, std::memory_order_relaxed); }

std::optional<std::vector<MemberText>> stored_layout_spans_in_runs(std::string_view text, std::size_t run_size,
                                                                  std::size_t threads) {
  return StoredLayoutRuns(run_size, threads).spans(text);
}

std::size_t run_check_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

Result<ObjectTexts> read_object_texts(std::string_view text) {
  Result<ObjectTexts> read = read_object_texts(text, false);
  if (read && read->in_place) {
    read->text = std::string(text);
    read->in_place = false;
  }
  return read;
}

namespace {

Result<ObjectTexts> object_texts_of(std::string_view text, bool padded) {
  // A long store as this system writes it is checked run by run: no parse of its whole size.
  if (long_texts_in_runs.load(std::memory_order_relaxed) && text.size() >= kLongStoredText) {
    if (auto spans = stored_layout_spans_in_runs(text, kStoredTextRun, run_check_threads())) {
      ObjectTexts result;
      result.members = std::move(*spans);
      result.in_place = true;
      return result;
    }
  }
  auto root = parse_checked(text, padded);
  if (!root) return make_error(root.error());
  dom::object object;
  if (root.value().get(object)) return make_error("the text is not a JSON object");

  ObjectTexts result;
  std::vector<Member> members;
  std::vector<std::string_view> repeated;
  members_in_order(object, members, &repeated);
  if (repeated.empty() && !members.empty()) {
    if (auto spans = spans_in_stored_layout(text, members)) {
      result.members = std::move(*spans);
      result.in_place = true;
      return result;
    }
  }
  for (std::string_view key : repeated) result.duplicates.push_back(DuplicateKey{"", std::string(key)});

  JsonOutput out(true, false, std::string());
  out.reserve(text.size() + 64);  // text in the stored layout comes out as long as it went in
  StoredLayoutWriter writer(out);
  result.members.reserve(members.size());
  for (const Member& m : members) {
    const std::size_t start = out.size();
    writer.enter(m.key);
    writer.write(m.value, 1);
    writer.leave();
    result.members.push_back(MemberText{std::string(m.key), start, out.size() - start});
  }
  for (auto& d : writer.take_duplicates()) result.duplicates.push_back(std::move(d));
  result.text = out.take();
  return result;
}

}  // namespace

Result<ObjectTexts> read_object_texts(std::string_view text, bool padded) {
  Result<ObjectTexts> read = object_texts_of(text, padded);
  // Nothing of the parse is kept: the texts and spans lie in the text itself or in `read`.
  if (text.size() >= kLongStoredText) release_thread_parser_room();
  return read;
}

namespace {

// The members of `spans` named in `keys` written compact to `sink`: each value's stored text
// without its whitespace.
void write_spans_compact(std::string_view text, const std::vector<MemberText>& spans, std::vector<std::string_view> wanted,
                         const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::string out = "{";
  bool first = true;
  for (std::string_view key : wanted) {
    const auto m = std::find_if(spans.begin(), spans.end(), [&](const MemberText& s) { return s.key == key; });
    if (m == spans.end()) continue;
    if (!first) out += ',';
    first = false;
    JsonOutput quoted(false, false, std::move(out));
    quoted.string(key);
    quoted.put(':');
    out = quoted.take();
    json_without_whitespace_in_pieces(text.substr(m->offset, m->size), [&](std::string_view piece) {
      out += piece;
      if (out.size() >= kPiece) {
        sink(out);
        out.clear();
      }
    });
  }
  out += '}';
  sink(out);
}

}  // namespace

Status write_members_compact(std::string_view text, bool padded, const std::vector<std::string>& keys,
                             const std::function<void(std::string_view)>& sink, std::size_t in_runs_from) {
  std::vector<std::string_view> wanted(keys.begin(), keys.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // A long store as this system writes it: checked run by run, then its values' stored texts
  // written without their whitespace (the compact texts of the same values).
  if (text.size() >= in_runs_from) {
    if (auto spans = stored_layout_spans_in_runs(text, kStoredTextRun, run_check_threads())) {
      write_spans_compact(text, *spans, std::move(wanted), sink);
      return {};
    }
  }
  // Text in padded memory is the tool's one large read: a parser of its own for it.
  std::optional<OneTextParser> one_text;
  if (padded) one_text.emplace(text.size());
  auto root = padded ? parse_checked(text, one_text->parser(), true) : parse_checked(text);
  if (!root) return make_error(root.error());
  dom::object object;
  if (root.value().get(object)) return make_error("the text is not a JSON object");
  std::vector<Member> members;
  members_in_order(object, members, nullptr);
  if (members.empty()) return make_error("the object is empty");

  JsonOutput out(false, false);
  StoredLayoutWriter writer(out, false);
  constexpr std::size_t kChunk = 64 * 1024;
  writer.drain_into(&sink, kChunk);
  out.put('{');
  bool first = true;
  auto next = members.begin();
  for (std::string_view key : wanted) {
    next = std::lower_bound(next, members.end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
    if (next == members.end() || next->key != key) continue;
    if (!first) out.put(',');
    first = false;
    out.string(key);
    out.put(':');
    writer.enter(key);
    writer.write(next->value, 1);
    writer.leave();
  }
  out.put('}');
  writer.drain();
  return {};
}

void append_stored_layout(std::string& out, dom::element value, std::size_t level) {
  JsonOutput json_out(true, false, std::move(out));
  StoredLayoutWriter writer(json_out, false);
  writer.write(value, level);
  out = json_out.take();
}

Result<nlohmann::json> read_json_tree(std::string_view text) {
  auto root = parse_checked(text);
  if (!root) return make_error(root.error());
  return tree_of(root.value());
}

std::string_view json_without_whitespace(std::string_view text, std::string& scratch) {
  if (scratch.size() < text.size()) scratch.resize(text.size());
  std::size_t length = 0;
  if (simdjson::minify(text.data(), text.size(), scratch.data(), length) != simdjson::SUCCESS) return text;
  return std::string_view(scratch.data(), length);
}

void json_without_whitespace_in_pieces(std::string_view text, const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::string scratch;
  while (!text.empty()) {
    std::size_t cut = text.size();
    if (cut > kPiece) {
      const std::size_t lf = text.rfind('\n', kPiece);
      cut = lf == std::string_view::npos || lf == 0 ? text.size() : lf + 1;
    }
    sink(json_without_whitespace(text.substr(0, cut), scratch));
    text.remove_prefix(cut);
  }
}

}  // namespace corvella
