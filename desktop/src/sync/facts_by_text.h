// What was read from a stored text, remembered by that text from one cycle to the next, so an
// unchanged palette or shadow entry is not read again. Each remembered text is stamped with the
// last reading that used it; texts no recent reading used are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella {

template <class Facts>
class FactsByText {
 public:
  // A new reading of `count` texts: past a few readings' worth, texts none of the last few used
  // are dropped.
  void begin_reading(std::size_t count) {
    constexpr std::uint64_t kKeptReadings = 8;
    std::lock_guard<std::mutex> guard(mutex_);
    ++reading_;
    if (by_text_.size() <= 4 * count + 64) return;
    std::erase_if(by_text_, [&](const auto& item) { return item.second.reading + kKeptReadings < reading_; });
    if (by_text_.size() > 4 * kKeptReadings * count + 64) by_text_.clear();
  }

  // The facts of `text`, read by `read(text)` (a function of the text alone) when not remembered.
  template <class Read>
  std::shared_ptr<const Facts> facts_of(std::string_view text, Read&& read) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (auto it = by_text_.find(text); it != by_text_.end()) {
        it->second.reading = reading_;
        return it->second.facts;
      }
    }
    auto facts = std::make_shared<const Facts>(read(text));
    std::lock_guard<std::mutex> guard(mutex_);
    by_text_.try_emplace(std::string(text), Remembered{facts, reading_});
    return facts;
  }

 private:
  // Hashes the text's length and its two ends, not the whole text: every palette's text is
  // looked up each cycle, and the lookup compares the whole text anyway. The ends hold a
  // palette's first colour (with its id) and its own id and name; texts alike at both ends (an
  // edit in the middle that keeps the length) share a bucket and are told apart there.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      constexpr std::size_t kEnd = 256;
      const std::hash<std::string_view> hash;
      if (text.size() <= 2 * kEnd) return hash(text);
      const std::size_t ends = hash(text.substr(0, kEnd)) * 31 + hash(text.substr(text.size() - kEnd));
      return ends ^ (text.size() * 0x9E3779B97F4A7C15ull);
    }
  };
  struct Remembered {
    std::shared_ptr<const Facts> facts;
    std::uint64_t reading = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Remembered, TextHash, std::equal_to<>> by_text_;
  std::uint64_t reading_ = 0;
};

}  // namespace corvella
