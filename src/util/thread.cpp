/*
 * Wraps pthreads so that each thread gets a stack size chosen by the caller. Start moves the
 * function onto the heap and passes its pointer to the new thread, whose trampoline takes
 * ownership and frees it after the call. A move transfers the handle and clears the source's
 * started flag. Join runs from the destructor and move assignment too, and joins at most once.
 */
#include "util/thread.hpp"

#include <cstring>
#include <memory>

namespace norvale {
namespace {

void* RunThread(void* raw) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(raw));
  (*fn)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
  other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // A thread this object still holds is joined before the other's handle is taken over.
    Join();
    handle_ = other.handle_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

Thread::~Thread() { Join(); }

Result<Thread> Thread::Start(std::function<void()> fn, size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return Fail(std::string("thread: ") + std::strerror(rc));
  pthread_attr_setstacksize(&attr, stack_size);
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  Thread thread;
  int rc = pthread_create(&thread.handle_, &attr, &RunThread, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Fail(std::string("thread: ") + std::strerror(rc));
  owned.release();  // the thread owns it now
  thread.started_ = true;
  return thread;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(handle_, nullptr);
  started_ = false;
}

size_t Thread::CurrentStackSize() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

}  // namespace norvale
