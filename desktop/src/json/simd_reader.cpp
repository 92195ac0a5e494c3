#include "json/simd_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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

}  // namespace

Result<ObjectTexts> read_object_texts(std::string_view text) {
  Result<ObjectTexts> read = read_object_texts(text, false);
  if (read && read->in_place) {
    read->text = std::string(text);
    read->in_place = false;
  }
  return read;
}

Result<ObjectTexts> read_object_texts(std::string_view text, bool padded) {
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

Status write_members_compact(std::string_view text, bool padded, const std::vector<std::string>& keys,
                             const std::function<void(std::string_view)>& sink) {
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

  std::vector<std::string_view> wanted(keys.begin(), keys.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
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

}  // namespace corvella
