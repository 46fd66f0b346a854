// Threads whose stack size is chosen by the program, not by the limit of
// whatever shell started it: worker threads run operations on data from
// outside, and their depth bounds (JSON nesting, ...) are sized for this.
//
// Thread-safety: a Thread is owned by one thread; Start may be called from
// any thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "util/result.hpp"

namespace norvale {

inline constexpr size_t kWorkerStackSize = size_t{8} << 20;

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread still running.
  ~Thread();

  // Runs `fn` on a new thread with `stack_size` bytes of stack.
  static Result<Thread> Start(std::function<void()> fn, size_t stack_size = kWorkerStackSize);

  bool joinable() const { return started_; }
  void Join();
  // The stack size the running thread was given, for tests.
  static size_t CurrentStackSize();

 private:
  pthread_t handle_{};
  bool started_ = false;
};

}  // namespace norvale
