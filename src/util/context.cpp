/*
 * Implements Context as a chain of shared State nodes, each child keeping its parent alive through
 * a shared_ptr, so copies are cheap and share one node. Cancelling sets a flag on one node only.
 * Err and Deadline walk from that node up to the root, so a child sees its ancestors' cancellation
 * and nearest deadline, while a parent never looks at its children.
 */
#include "util/context.hpp"

#include <algorithm>

#include <atomic>

namespace norvale {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<SteadyTime> deadline;
  std::atomic<bool> cancelled{false};
};

Context Context::Background() {
  // One root is shared by every Background() call. It has no parent, which Cancel relies on to
  // leave it untouched.
  static const auto root = std::make_shared<State>();
  return Context(root);
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  return Context(child);
}

Context Context::WithTimeout(std::chrono::milliseconds timeout) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  // Anything longer than a year is as good as none, and adding more to the
  // clock's nanoseconds would overflow into the past.
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 366);
  child->deadline = std::chrono::steady_clock::now() +
                    std::clamp(timeout, std::chrono::milliseconds(0), kLongest);
  return Context(child);
}

void Context::Cancel() const {
  // The shared root must stay live for everyone else.
  if (state_ && state_->parent) state_->cancelled.store(true, std::memory_order_release);
}

std::optional<Context::SteadyTime> Context::Deadline() const {
  std::optional<SteadyTime> nearest;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!nearest || *s->deadline < *nearest)) nearest = s->deadline;
  }
  return nearest;
}

std::string Context::Err() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // Cancellation is checked before the deadline, so a context that is both cancelled and timed
    // out reports "context canceled".
    if (s->cancelled.load(std::memory_order_acquire)) return "context canceled";
  }
  auto deadline = Deadline();
  if (deadline && std::chrono::steady_clock::now() >= *deadline) {
    return "context deadline exceeded";
  }
  return "";
}

bool Context::Done() const { return !Err().empty(); }

}  // namespace norvale
