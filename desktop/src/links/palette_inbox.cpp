/*
 * Holds early links behind one mutex until the page first takes them.
 */
#include "links/palette_inbox.h"

namespace corvella {

bool PaletteLinkInbox::offer(std::string link) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_ready_) return true;
  if (queued_links_.size() < kMaxQueued) queued_links_.push_back(std::move(link));
  return false;
}

std::vector<std::string> PaletteLinkInbox::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the flag and emptying the queue under one lock leaves no gap in which a link could be
  // queued unseen.
  page_ready_ = true;
  std::vector<std::string> out;
  out.swap(queued_links_);
  return out;
}

bool PaletteLinkInbox::page_ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_ready_;
}

}  // namespace corvella
