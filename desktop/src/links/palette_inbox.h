// PaletteLinkInbox: palette links that arrived before the page was ready (at most 8),
// and the flag that turns true at the page's first take.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace corvella {

class PaletteLinkInbox {
 public:
  static constexpr std::size_t kMaxQueued = 8;

  // Before the page is ready the link is queued (or dropped past the eighth) and false is
  // answered; once ready, true: the caller delivers it to the page at once.
  bool offer(std::string link);

  // Marks the page ready and hands over the queued links, oldest first.
  std::vector<std::string> take();

  bool page_ready() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> queued_links_;
  bool page_ready_ = false;
};

}  // namespace corvella
