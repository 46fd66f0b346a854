// A cancellation context: a cheap, copyable handle on shared state that one
// side cancels (or lets time out) and long-running work polls or waits on.
//
// Children see their parent's cancellation; cancelling a child leaves the
// parent alone. The background context is never cancelled.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace norvale {

class Context {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // The root: never cancelled, no deadline.
  static Context Background();

  // A child that can be cancelled on its own.
  Context WithCancel() const;
  // A child that is cancelled once `timeout` has passed (or earlier, with
  // its parent).
  Context WithTimeout(std::chrono::milliseconds timeout) const;

  // Cancels this context and every child made from it. Idempotent.
  void Cancel() const;

  // True once cancelled or past the deadline (own or inherited).
  bool Done() const;
  // "context canceled", "context deadline exceeded", or "" while live.
  std::string Err() const;
  // The nearest deadline of this context and its ancestors.
  std::optional<SteadyTime> Deadline() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace norvale
